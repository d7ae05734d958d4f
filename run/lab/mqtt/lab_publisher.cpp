#include "run/lab/mqtt/lab_publisher.h"

#include "run/lab/lab_json.h"
#include "run/thread_setup.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace pasteurizer::lab {
namespace {

constexpr int keepAliveSeconds = 10;
constexpr int farewellLoopMilliseconds = 50;
constexpr auto longestBackoff = std::chrono::seconds(15);
constexpr auto longestRefusedBackoff = std::chrono::seconds(60);
constexpr auto longestSleep = std::chrono::seconds(1);          // mosquitto's keepalive and resends
constexpr auto connectingSleep = std::chrono::milliseconds(50); // while the connection is being made
constexpr auto farewellWait = std::chrono::seconds(2);

LabPublisher& publisherOf(void* object) {
    return *static_cast<LabPublisher*>(object);
}

std::string where(const BrokerAddress& broker) {
    return std::string(broker.tls ? "mqtts://" : "mqtt://") + broker.host + ":" + std::to_string(broker.port);
}

// A CONNACK that refuses the user name and password: MQTT 3.1.1's and MQTT 5's.
bool refusesCredentials(int code) {
    return code == 4 || code == 5 || code == MQTT_RC_BAD_USERNAME_OR_PASSWORD ||
           code == MQTT_RC_NOT_AUTHORIZED;
}

} // namespace

// What the run's thread rings when it writes a record for a sleeping publisher: an eventfd the
// publisher's poll() waits on beside the broker's socket. A write to it takes no lock and allocates nothing.
class LabPublisher::Bell final : public Doorbell {
public:
    Bell()
        : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Bell() override {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    Bell(const Bell&) = delete;
    Bell& operator=(const Bell&) = delete;

    void ring() override {
        // A full counter still wakes the publisher, so a refused add loses nothing.
        if (eventfd_write(m_fd, 1) != 0) {
            return;
        }
    }
    /// Takes the rings so far, so that the next poll() sleeps.
    void quiet() const {
        // Nothing to take (EAGAIN) already means the next poll() sleeps.
        eventfd_t count = 0;
        if (eventfd_read(m_fd, &count) != 0) {
            return;
        }
    }
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

LabPublisher::LabPublisher(LabSettings settings, LabChannel& channel, CommandSink commands, Say say,
                           ConnectionSink connection)
    : m_settings(std::move(settings))
    , m_channel(channel)
    , m_commands(std::move(commands))
    , m_say(std::move(say))
    , m_connection(std::move(connection))
    , m_bell(std::make_unique<Bell>()) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { mosquitto_lib_init(); });
}

LabPublisher::~LabPublisher() {
    stop();
    if (m_client != nullptr) {
        mosquitto_destroy(m_client);
    }
}

Expected<void> LabPublisher::start() {
    if (m_bell->fd() < 0) {
        return Failure("lab: cannot make the publisher's wake-up (eventfd)");
    }
    // The shipped broker's configuration admits client ids beginning "lab:" only, and takes a bench's user
    // name as its id on the benches' listener: no other user can take its place.
    const std::string id = "lab:pasteurizer-" + m_settings.bench;
    m_client = mosquitto_new(id.c_str(), true, this);
    if (m_client == nullptr) {
        return Failure("lab: cannot make an MQTT client");
    }
    // MQTT 5 for "retain as published": a command sent retained arrives marked so, live or not.
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_username_pw_set(m_client, m_settings.user.c_str(),
                              m_settings.password.empty() ? nullptr : m_settings.password.c_str());
    const std::string status = benchTopic(m_settings.bench, "status");
    mosquitto_will_set(m_client, status.c_str(), 7, "offline", 1, true);
    if (m_settings.broker.tls) {
        const int rc = mosquitto_tls_set(
            m_client, m_settings.caFile.empty() ? nullptr : m_settings.caFile.c_str(),
            m_settings.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            return Failure::in("--lab-ca " + m_settings.caFile,
                               std::string("cannot use it: ") + mosquitto_strerror(rc));
        }
    }
    mosquitto_connect_v5_callback_set(
        m_client, [](mosquitto* /*client*/, void* object, int code, int /*flags*/,
                     const mosquitto_property* /*properties*/) { publisherOf(object).onConnect(code); });
    mosquitto_disconnect_v5_callback_set(
        m_client, [](mosquitto* /*client*/, void* object, int code,
                     const mosquitto_property* /*properties*/) { publisherOf(object).onDisconnect(code); });
    mosquitto_message_callback_set(m_client,
                                   [](mosquitto* /*client*/, void* object, const mosquitto_message* message) {
                                       publisherOf(object).onMessage(*message);
                                   });
    mosquitto_publish_callback_set(
        m_client, [](mosquitto* /*client*/, void* object, int mid) { publisherOf(object).onPublish(mid); });
    m_channel.records.wakeWith(*m_bell);
    m_thread = std::thread([this] {
        const ThreadScope scope;
        loop();
    });
    return {};
}

void LabPublisher::stop() {
    if (!m_thread.joinable()) {
        return;
    }
    m_stopping.store(true);
    m_bell->ring();
    m_thread.join();
}

void LabPublisher::loop() {
    while (!m_stopping.load()) {
        Steady::time_point now = Steady::now();
        if (!m_socketOpen && now >= m_nextTry) {
            tryToConnect(now);
        }
        drain();
        now = Steady::now();
        sendDue(now);
        Steady::time_point deadline = now + longestSleep;
        if (!m_socketOpen) {
            deadline = std::min(deadline, m_nextTry);
        } else if (!m_connected.load()) {
            deadline = std::min(deadline, now + connectingSleep);
        } else {
            deadline = std::min(deadline, m_pacing.nextDue());
        }
        sleepUntil(deadline);
        if (m_socketOpen) {
            service();
        }
    }
    farewell();
}

// Sleeps until a record comes, the broker's socket has something to read or room for what waits to be
// written, or `deadline`.
void LabPublisher::sleepUntil(Steady::time_point deadline) {
    std::array<pollfd, 2> fds{};
    fds[0] = {m_bell->fd(), POLLIN, 0};
    nfds_t count = 1;
    if (m_socketOpen) {
        if (const int socket = mosquitto_socket(m_client); socket >= 0) {
            fds[1] = {socket, static_cast<short>(POLLIN | (mosquitto_want_write(m_client) ? POLLOUT : 0)), 0};
            count = 2;
        }
    }
    if (!m_channel.records.sleepy() || m_stopping.load()) {
        return; // a record waits
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now()).count();
    poll(fds.data(), count, static_cast<int>(std::clamp<std::int64_t>(left, 0, 1000)));
    m_channel.records.awake();
    m_bell->quiet();
}

// What the socket has for the client, what the client has for it, and its keepalive: without waiting.
void LabPublisher::service() {
    const int rc = mosquitto_loop(m_client, 0, 1);
    if (rc != MOSQ_ERR_SUCCESS && m_socketOpen) {
        lost(rc == MOSQ_ERR_ERRNO ? std::string("the connection broke") : mosquitto_strerror(rc),
             Steady::now());
    }
}

void LabPublisher::tryToConnect(Steady::time_point now) {
    const int rc = m_triedOnce ? mosquitto_reconnect_async(m_client)
                               : mosquitto_connect_async(m_client, m_settings.broker.host.c_str(),
                                                         m_settings.broker.port, keepAliveSeconds);
    if (rc == MOSQ_ERR_SUCCESS) {
        m_triedOnce = true;
        m_socketOpen = true;
        return;
    }
    lost(rc == MOSQ_ERR_ERRNO ? "cannot reach it" : mosquitto_strerror(rc), now);
}

void LabPublisher::lost(const std::string& reason, Steady::time_point now) {
    m_socketOpen = false;
    if (m_connected.exchange(false)) {
        m_lostAt = now;
        if (m_connection) {
            m_connection(false);
        }
    }
    if (!m_saidDown && !m_saidRefused) {
        m_saidDown = true;
        m_say("lab: disconnected, retrying (" + where(m_settings.broker) + ": " + reason + ")");
        if (!m_everUp && m_connection) {
            m_connection(false);
        }
    }
    m_nextTry = now + m_backoff;
    m_backoff = std::min<Steady::duration>(m_backoff * 2, longestBackoff);
}

// A wrong user name or password does not mend itself: said once, tried again slowly (the broker's
// password file may be mended and reloaded).
void LabPublisher::refused(int code, Steady::time_point now) {
    m_socketOpen = false;
    m_connected.store(false);
    if (!m_saidRefused) {
        m_saidRefused = true;
        m_say("lab: the broker refused user " + m_settings.user + ": wrong user or password (" +
              where(m_settings.broker) + ": " + mosquitto_reason_string(code) + ")");
        if (m_connection) {
            m_connection(false);
        }
    }
    m_nextTry = now + m_refusedBackoff;
    m_refusedBackoff = std::min<Steady::duration>(m_refusedBackoff * 2, longestRefusedBackoff);
}

void LabPublisher::onConnect(int code) {
    if (code != 0) {
        if (refusesCredentials(code)) {
            refused(code, Steady::now());
        } else {
            lost(std::string("the broker refused the bench: ") + mosquitto_reason_string(code),
                 Steady::now());
        }
        mosquitto_disconnect(m_client);
        return;
    }
    m_backoff = std::chrono::milliseconds(500);
    m_refusedBackoff = std::chrono::seconds(2);
    if (!m_everUp || m_saidDown || m_saidRefused) {
        m_say("lab: connected to " + where(m_settings.broker) + " as " + m_settings.user);
    }
    m_saidDown = false;
    m_saidRefused = false;
    m_everUp = true;
    m_connected.store(true);
    if (m_connection) {
        m_connection(true);
    }
    for (const char* leaf : {"command", "instructor/command"}) {
        const std::string topic = benchTopic(m_settings.bench, leaf);
        mosquitto_subscribe_v5(m_client, nullptr, topic.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                               nullptr);
    }
    send("status", "online", 1, true);
    send("instructor/key", m_key.publicText(), 1, true);
    sendRetained();
    if (m_lostAt) {
        // First of this connection's events: how long the bench was away from the broker. Whatever came
        // on its topics meanwhile was not the bench's: another connection with its user name (which
        // knocks the bench off the shipped broker) or nothing at all.
        EventRecord event;
        event.kind = EventKind::Reconnected;
        if (const auto& state = m_pacing.latest()) {
            event.t = state->values.t;
            event.tick = static_cast<std::uint32_t>(state->values.tick);
        }
        const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - *m_lostAt);
        event.number = static_cast<std::uint32_t>(std::min<std::int64_t>(away.count(), UINT32_MAX));
        send("events", eventJson(event), 1, false);
        m_lostAt.reset();
    }
}

void LabPublisher::onDisconnect(int code) {
    if (code != 0 && !m_stopping.load()) {
        lost("the connection broke", Steady::now());
    }
}

void LabPublisher::onPublish(int mid) {
    if (mid == m_farewellMid) {
        m_farewellTaken = true;
    }
}

void LabPublisher::onMessage(const mosquitto_message& message) {
    const std::string_view topic(message.topic);
    const CommandTopic kind =
        topic == benchTopic(m_settings.bench, "command") ? CommandTopic::Bench : CommandTopic::Instructor;
    const std::string_view payload(static_cast<const char*>(message.payload),
                                   static_cast<std::size_t>(message.payloadlen));
    // A retained command would run again at every connection: only those sent live count. Subscribed
    // "retain as published", a retained one is marked so when it comes live too.
    auto command = message.retain
                       ? Expected<LabCommand>(Failure("a retained command (sent with the retain flag), "
                                                      "which would run again at every reconnection"))
                       : parseLabCommand(kind, payload, &m_key);
    if (!command) {
        if (m_badCommands.allows(Steady::now())) {
            const unsigned more = m_badCommands.takeHeldBack();
            m_say("lab: ignored a command on " + std::string(topic) + ": " + command.error().message() +
                  (more > 0 ? " (and " + std::to_string(more) + " more bad commands before it)" : ""));
        }
        return;
    }
    m_commands(*command);
}

// Everything the run's thread wrote since the last look; the faults taken before the ring, so that the
// events written before them go out before them.
void LabPublisher::drain() {
    const bool faultsChanged = m_channel.faults.take();
    const Steady::time_point now = Steady::now();
    LabRecord record;
    while (m_channel.records.pop(record)) {
        if (const auto* state = std::get_if<StateRecord>(&record)) {
            m_pacing.take(*state, now);
        } else if (const auto* event = std::get_if<EventRecord>(&record)) {
            if (m_connected.load()) {
                send("events", eventJson(*event), 1, false);
            } else {
                ++m_offlineDropped;
            }
        }
    }
    if (faultsChanged) {
        m_faults = m_channel.faults.front();
        if (m_connected.load()) {
            send("instructor/faults", faultsJson(*m_faults), 1, true);
        }
    }
}

void LabPublisher::sendDue(Steady::time_point now) {
    if (!m_connected.load()) {
        return;
    }
    if (const auto state = m_pacing.due(now)) {
        sendState(*state, 0);
    }
}

void LabPublisher::sendState(const StateRecord& state, int qos) {
    StateRecord told = state;
    told.dropped.offline = m_offlineDropped;
    send("state", stateJson(told, m_settings.port), qos, true);
}

void LabPublisher::sendRetained() {
    if (const auto& state = m_pacing.latest()) {
        sendState(*state, 0);
    }
    send("instructor/faults", m_faults ? faultsJson(*m_faults) : std::string("[]"), 1, true);
}

bool LabPublisher::send(const std::string& leaf, const std::string& payload, int qos, bool retain, int* mid) {
    const std::string topic = benchTopic(m_settings.bench, leaf);
    const int rc = mosquitto_publish(m_client, mid, topic.c_str(), static_cast<int>(payload.size()),
                                     payload.data(), qos, retain);
    if (rc == MOSQ_ERR_SUCCESS) {
        m_published.fetch_add(1, std::memory_order_relaxed);
    }
    return rc == MOSQ_ERR_SUCCESS;
}

// The clean end: the last state and "offline" on the status topic, taken by the broker, then the
// disconnection, which leaves the will unsent.
void LabPublisher::farewell() {
    if (!m_socketOpen || !m_connected.load()) {
        return;
    }
    drain();
    if (const auto& state = m_pacing.latest()) {
        sendState(*state, 1);
    }
    if (!send("status", "offline", 1, true, &m_farewellMid)) {
        return;
    }
    const Steady::time_point until = Steady::now() + farewellWait;
    while (!m_farewellTaken && Steady::now() < until) {
        if (mosquitto_loop(m_client, farewellLoopMilliseconds, 1) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
    mosquitto_disconnect(m_client);
    mosquitto_loop(m_client, farewellLoopMilliseconds, 1);
}

} // namespace pasteurizer::lab
