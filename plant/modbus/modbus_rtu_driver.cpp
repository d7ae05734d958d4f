#include "plant/modbus/modbus_rtu_driver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace pasteurizer::modbus {
namespace {

// USB serial adapters hand on what they received in bursts some milliseconds apart: a frame's rest
// is waited for at least this long before its start is dropped as a fragment.
constexpr std::chrono::milliseconds burstTolerance{20};

// Address, function code and CRC: the shortest frame there is.
constexpr std::size_t shortestFrame = 4;

// The length of a request frame, from its first bytes; 0 while more bytes are needed to tell, none
// for a function whose requests have no length of their own (it ends with the silence after it).
std::optional<std::size_t> requestLength(const std::uint8_t* frame, std::size_t have) {
    if (have < 2) {
        return 0;
    }
    switch (frame[1]) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case 0x08: // diagnostics
        return 8;
    case MODBUS_FC_READ_EXCEPTION_STATUS:
    case 0x0B: // comm event counter
    case 0x0C: // comm event log
    case MODBUS_FC_REPORT_SLAVE_ID:
        return 4;
    case MODBUS_FC_MASK_WRITE_REGISTER:
        return 10;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        return have < 7 ? 0 : 9U + frame[6];
    case MODBUS_FC_WRITE_AND_READ_REGISTERS:
        return have < 11 ? 0 : 13U + frame[10];
    default:
        return std::nullopt;
    }
}

bool crcMatches(const std::uint8_t* frame, std::size_t length) {
    const std::uint16_t crc = crc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFFU) && frame[length - 1] == (crc >> 8U);
}

// What the user can do about a serial port that will not open.
std::string openFailure(const std::string& device, int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return device + " does not exist: plug in the USB serial adapter, or name the port it has "
                        "(ls /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/ lists them)";
    case EACCES:
    case EPERM:
        return device + ": permission denied: join the dialout group (sudo usermod -aG dialout $USER, then "
                        "log out and in again)";
    case EBUSY:
    case EWOULDBLOCK:
        return device +
               " is in use by another program (a terminal program, another simulator, "
               "ModemManager): close it; fuser " +
               device + " names it";
    case ENOTTY:
    case EINVAL:
        return device + " is not a serial port (or does not take these line settings)";
    default:
        return "Cannot open " + device + ": " + std::strerror(error);
    }
}

} // namespace

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1U) ^ 0xA001U)
                                  : static_cast<std::uint16_t>(crc >> 1U);
        }
    }
    return crc;
}

ModbusRtuDriver::ModbusRtuDriver(SerialSettings settings, SocketWatch& watch, const MonotonicClock& clock)
    : SlaveDriver(settings.rules, watch, clock)
    , m_settings(std::move(settings))
    , m_connection("Modbus RTU unit " + std::to_string(m_settings.unit) + " on " + m_settings.device + ", " +
                   std::to_string(m_settings.baud) + " 8" + m_settings.parity +
                   std::to_string(m_settings.stopBits))
    , m_reader(clock) {}

ModbusRtuDriver::~ModbusRtuDriver() {
    stop();
}

std::chrono::microseconds ModbusRtuDriver::frameGap() const {
    const int bitsPerCharacter = 1 + 8 + (m_settings.parity == 'N' ? 0 : 1) + m_settings.stopBits;
    const auto threeAndAHalf =
        std::chrono::microseconds(3'500'000LL * bitsPerCharacter / std::max(m_settings.baud, 1));
    return std::max(threeAndAHalf, std::chrono::microseconds(1750));
}

Expected<void> ModbusRtuDriver::start() {
    stop();
    if (auto opened = open(); !opened) {
        stop();
        return opened;
    }
    if (auto reading = m_reader.start(m_fd); !reading) {
        stop();
        return Failure::in("Cannot serve " + m_settings.device, reading.error().message());
    }
    m_lost = false;
    m_lostWhy.clear();
    m_size = 0;
    m_skipping = false;
    m_counts = {};
    m_watch.watch(m_reader.readyFd());
    m_log.line("listening", "serving " + connection());
    m_running = true;
    if (auto served = m_watch.serve(*this); !served) {
        stop();
        return Failure::in("Cannot serve " + m_settings.device, served.error().message());
    }
    return {};
}

// Checked first on a descriptor of our own, for the cause; then the library opens and sets up the
// line, and its descriptor is locked against other programs.
Expected<void> ModbusRtuDriver::open() {
    const std::string& device = m_settings.device;
    const int probe = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        return Failure(openFailure(device, errno));
    }
    termios line{};
    const bool isTty = ::tcgetattr(probe, &line) == 0;
    const bool locked = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
    const int lockError = errno;
    ::close(probe);
    if (!isTty) {
        return Failure(openFailure(device, ENOTTY));
    }
    if (!locked) {
        return Failure(openFailure(device, lockError));
    }
    m_context = modbus_new_rtu(device.c_str(), m_settings.baud, m_settings.parity, 8, m_settings.stopBits);
    if (m_context == nullptr) {
        return Failure(openFailure(device, EINVAL));
    }
    if (modbus_set_slave(m_context, m_settings.unit) != 0 || modbus_connect(m_context) != 0) {
        return Failure(openFailure(device, errno));
    }
    m_fd = modbus_get_socket(m_context);
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        return Failure(openFailure(device, EBUSY));
    }
    ::ioctl(m_fd, TIOCEXCL);
    if (!m_slave.open()) {
        return Failure("Cannot set up the Modbus RTU slave: out of memory");
    }
    return {};
}

void ModbusRtuDriver::stop() {
    m_watch.halt(); // first: from here on the line is this thread's
    if (m_running && !m_lost) {
        m_watch.unwatch(m_reader.readyFd());
    }
    m_reader.stop(); // before the line closes: the reader's thread reads it
    if (m_context != nullptr) {
        modbus_close(m_context);
        modbus_free(m_context);
        m_context = nullptr;
    }
    m_fd = -1;
    m_slave.close();
    m_running = false;
}

void ModbusRtuDriver::service(int fd) {
    if (!m_running || m_lost || fd != m_reader.readyFd()) {
        return;
    }
    takeArrived();
    // Last: the button's handler may stop the driver, which must then be touching nothing.
    m_slave.pressStart();
}

// What the reader has stamped so far, in order; then a line the reader found gone is lost.
void ModbusRtuDriver::takeArrived() {
    m_reader.drain([this](const LineReader::Chunk& chunk) {
        take(chunk.bytes.data(), chunk.size, chunk.at);
        return m_running && !m_lost;
    });
    if (m_running && !m_lost) {
        if (const std::string why = m_reader.gone(); !why.empty()) {
            lose(why);
        }
    }
}

void ModbusRtuDriver::take(const std::uint8_t* bytes, std::size_t count,
                           std::chrono::steady_clock::time_point at) {
    m_counts.received += count;
    if ((m_size > 0 || m_skipping) &&
        at - m_lastByte >= std::max<std::chrono::microseconds>(frameGap(), burstTolerance)) {
        if (m_size > 0 && !m_skipping) {
            ++m_counts.malformed; // a fragment whose rest never came
        }
        m_size = 0;
        m_skipping = false;
    }
    m_lastByte = at;
    if (m_skipping) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (m_size == m_buffer.size()) {
            drop();
            return;
        }
        m_buffer[m_size++] = bytes[i];
    }
    frames();
}

// Answers every whole frame at the start of the buffer.
void ModbusRtuDriver::frames() {
    while (m_size > 0 && !m_skipping && m_running && !m_lost) {
        const auto length = requestLength(m_buffer.data(), m_size);
        if (!length || *length == 0 || m_size < *length) {
            return; // more to come, or a frame that ends with silence
        }
        if (*length > m_buffer.size()) {
            drop();
            return;
        }
        if (!crcMatches(m_buffer.data(), *length)) {
            ++m_counts.crcErrors;
            m_size = 0;
            m_skipping = true; // what follows is no frame start: wait for the silence
            return;
        }
        std::array<std::uint8_t, maxFrame> frame{};
        std::copy_n(m_buffer.begin(), *length, frame.begin());
        std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(*length),
                  m_buffer.begin() + static_cast<std::ptrdiff_t>(m_size), m_buffer.begin());
        m_size -= *length;
        handle(frame.data(), *length);
    }
}

void ModbusRtuDriver::handle(const std::uint8_t* frame, std::size_t length) {
    const std::uint8_t unit = frame[0];
    if (unit != m_settings.unit && unit != MODBUS_BROADCAST_ADDRESS) {
        ++m_counts.otherUnits;
        return;
    }
    // A full-size, zeroed copy: whatever the library reads of a request, it reads inside this buffer.
    std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> request{};
    std::copy_n(frame, length, request.begin());
    const int exception = exceptionFor(request.data() + 1, length - 3);
    if (exception != 0) {
        if (unit != MODBUS_BROADCAST_ADDRESS) {
            std::array<std::uint8_t, 5> answer{unit, static_cast<std::uint8_t>(request[1] | 0x80U),
                                               static_cast<std::uint8_t>(exception), 0, 0};
            const std::uint16_t crc = crc16(answer.data(), 3);
            answer[3] = static_cast<std::uint8_t>(crc & 0xFFU);
            answer[4] = static_cast<std::uint8_t>(crc >> 8U);
            if (::write(m_fd, answer.data(), answer.size()) < 0 && errno != EAGAIN) {
                lose(std::strerror(errno));
                return;
            }
        }
        ++m_counts.answered;
        return;
    }
    const int sent = modbus_reply(m_context, request.data(), static_cast<int>(length), m_slave.prepare());
    if (sent < 0 && errno != EAGAIN) {
        lose(std::strerror(errno));
        return;
    }
    // One master on the line, which never leaves: only the watchdog releases what it wrote.
    m_slave.answered(request.data() + 1, 1);
    ++m_counts.answered;
}

std::optional<std::chrono::steady_clock::time_point> ModbusRtuDriver::nextDeadline() const {
    auto next = m_log.nextDeadline();
    if (m_running && !m_lost && (m_size > 0 || m_skipping)) {
        const auto silence = m_lastByte + std::max<std::chrono::microseconds>(frameGap(), burstTolerance);
        next = next ? std::min(*next, silence) : silence;
    }
    if (const auto watchdog = m_running && !m_lost ? m_slave.nextDeadline() : std::nullopt) {
        next = next ? std::min(*next, *watchdog) : *watchdog;
    }
    return next;
}

void ModbusRtuDriver::serviceTimers() {
    if (m_running && !m_lost) {
        takeArrived(); // bytes that came before now are no silence
    }
    if (m_running && !m_lost) {
        m_slave.serviceWatchdog();
    }
    if (m_running && !m_lost && (m_size > 0 || m_skipping) &&
        m_clock.now() - m_lastByte >= std::max<std::chrono::microseconds>(frameGap(), burstTolerance)) {
        // The silence ends what came: a whole frame of a function without a length of its own, or junk.
        if (!m_skipping && m_size >= shortestFrame && !requestLength(m_buffer.data(), m_size) &&
            crcMatches(m_buffer.data(), m_size)) {
            const std::size_t length = m_size;
            m_size = 0;
            std::array<std::uint8_t, maxFrame> frame{};
            std::copy_n(m_buffer.begin(), length, frame.begin());
            handle(frame.data(), length);
        } else if (!m_skipping) {
            ++m_counts.malformed;
        }
        m_size = 0;
        m_skipping = false;
    }
    m_log.flush();
    // Last, as in service(): a START coil write among the bytes taken here.
    m_slave.pressStart();
}

void ModbusRtuDriver::drop() {
    ++m_counts.malformed;
    m_size = 0;
    m_skipping = true;
}

void ModbusRtuDriver::lose(const std::string& why) {
    m_watch.unwatch(m_reader.readyFd());
    m_lostWhy = "The serial line " + m_settings.device + " is gone (" + why +
                "): was the USB serial adapter pulled? Plug it in and start again";
    m_log.line("lost", m_lostWhy);
    m_lost = true; // last: another thread may read the reason once it sees the line gone
}

std::string ModbusRtuDriver::lineGone() const {
    return m_lost ? m_lostWhy : std::string{};
}

} // namespace pasteurizer::modbus
