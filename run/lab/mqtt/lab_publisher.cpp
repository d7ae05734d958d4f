#include "run/lab/mqtt/lab_publisher.h"

#include "run/lab/lab_json.h"
#include "run/thread_setup.h"

#include <cstdio>
#include <mosquitto.h>
#include <mutex>
#include <string_view>
#include <utility>

namespace pasteurizer::lab {
namespace {

constexpr int keepAliveSeconds = 10;
constexpr int loopMilliseconds = 50;
constexpr auto longestBackoff = std::chrono::seconds(15);
constexpr auto farewellWait = std::chrono::seconds(2);

LabPublisher& publisherOf(void* object) {
    return *static_cast<LabPublisher*>(object);
}

std::string where(const BrokerAddress& broker) {
    return std::string(broker.tls ? "mqtts://" : "mqtt://") + broker.host + ":" + std::to_string(broker.port);
}

} // namespace

LabPublisher::LabPublisher(LabSettings settings, RecordRing<LabRecord>& ring, CommandSink commands, Say say,
                           ConnectionSink connection)
    : m_settings(std::move(settings))
    , m_ring(ring)
    , m_commands(std::move(commands))
    , m_say(std::move(say))
    , m_connection(std::move(connection)) {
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
    const std::string id = "pasteurizer-" + m_settings.bench;
    m_client = mosquitto_new(id.c_str(), true, this);
    if (m_client == nullptr) {
        return Failure("lab: cannot make an MQTT client");
    }
    mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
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
    mosquitto_connect_callback_set(
        m_client, [](mosquitto* /*client*/, void* object, int code) { publisherOf(object).onConnect(code); });
    mosquitto_disconnect_callback_set(m_client, [](mosquitto* /*client*/, void* object, int code) {
        publisherOf(object).onDisconnect(code);
    });
    mosquitto_message_callback_set(m_client,
                                   [](mosquitto* /*client*/, void* object, const mosquitto_message* message) {
                                       publisherOf(object).onMessage(*message);
                                   });
    mosquitto_publish_callback_set(
        m_client, [](mosquitto* /*client*/, void* object, int mid) { publisherOf(object).onPublish(mid); });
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
    m_thread.join();
}

void LabPublisher::loop() {
    while (!m_stopping.load()) {
        const Steady::time_point now = Steady::now();
        if (!m_socketOpen && now >= m_nextTry) {
            tryToConnect(now);
        }
        if (m_socketOpen) {
            const int rc = mosquitto_loop(m_client, loopMilliseconds, 1);
            if (rc != MOSQ_ERR_SUCCESS && m_socketOpen) {
                lost(rc == MOSQ_ERR_ERRNO ? std::string("the connection broke") : mosquitto_strerror(rc),
                     Steady::now());
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(loopMilliseconds));
        }
        drain();
        sendDue(Steady::now());
    }
    farewell();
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
    if (m_connected.exchange(false) && m_connection) {
        m_connection(false);
    }
    if (!m_saidDown) {
        m_saidDown = true;
        m_say("lab: disconnected, retrying (" + where(m_settings.broker) + ": " + reason + ")");
        if (!m_everUp && m_connection) {
            m_connection(false);
        }
    }
    m_nextTry = now + m_backoff;
    m_backoff = std::min<Steady::duration>(m_backoff * 2, longestBackoff);
}

void LabPublisher::onConnect(int code) {
    if (code != 0) {
        lost(std::string("the broker refused the bench: ") + mosquitto_connack_string(code), Steady::now());
        mosquitto_disconnect(m_client);
        return;
    }
    m_backoff = std::chrono::milliseconds(500);
    if (m_saidDown) {
        m_say("lab: connected to " + where(m_settings.broker));
    }
    m_saidDown = false;
    m_everUp = true;
    m_connected.store(true);
    if (m_connection) {
        m_connection(true);
    }
    for (const char* leaf : {"command", "instructor/command"}) {
        const std::string topic = benchTopic(m_settings.bench, leaf);
        mosquitto_subscribe(m_client, nullptr, topic.c_str(), 1);
    }
    send("status", "online", 1, true);
    sendRetained();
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
    // A retained command would run again at every connection: only those sent now count.
    auto command = message.retain
                       ? Expected<LabCommand>(Failure("a retained command (sent with the retain flag), "
                                                      "which would run again at every reconnection"))
                       : parseLabCommand(kind, payload);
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

void LabPublisher::drain() {
    LabRecord record;
    while (m_ring.pop(record)) {
        if (const auto* state = std::get_if<StateRecord>(&record)) {
            m_pacing.take(*state);
        } else if (const auto* event = std::get_if<EventRecord>(&record)) {
            if (m_connected.load()) {
                send("events", eventJson(*event), 1, false);
            }
        } else if (const auto* faults = std::get_if<FaultsRecord>(&record)) {
            m_faults = *faults;
            if (m_connected.load()) {
                send("instructor/faults", faultsJson(*faults), 1, true);
            }
        }
    }
}

void LabPublisher::sendDue(Steady::time_point now) {
    if (!m_connected.load()) {
        return;
    }
    if (const auto state = m_pacing.due(now)) {
        send("state", stateJson(*state, m_settings.port), 0, true);
    }
}

void LabPublisher::sendRetained() {
    if (const auto& state = m_pacing.latest()) {
        send("state", stateJson(*state, m_settings.port), 0, true);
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
        send("state", stateJson(*state, m_settings.port), 1, true);
    }
    if (!send("status", "offline", 1, true, &m_farewellMid)) {
        return;
    }
    const Steady::time_point until = Steady::now() + farewellWait;
    while (!m_farewellTaken && Steady::now() < until) {
        if (mosquitto_loop(m_client, loopMilliseconds, 1) != MOSQ_ERR_SUCCESS) {
            return;
        }
    }
    mosquitto_disconnect(m_client);
    mosquitto_loop(m_client, loopMilliseconds, 1);
}

} // namespace pasteurizer::lab
