// The direct I/O port driver where the kernel refuses raw port access. Each case runs in a child
// process, since what it does to the process's capabilities cannot be undone.

#include "plant/drivers/ioport_driver.h"
#include "plant/drivers/raw_io_capability.h"

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <ostream>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pasteurizer {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs `body` in a child process and returns what it returned.
std::string inChild(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const std::string text = body();
        [[maybe_unused]] const ssize_t written = ::write(channel[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got = 0; (got = ::read(channel[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

// From now on the kernel answers ioperm with this error, whatever the process holds.
bool kernelAnswersIopermWith(int error) {
#if defined(__x86_64__)
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ioperm, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
#else
    (void)error;
    return false;
#endif
}

// The capability bit as the kernel reports it for the process: "CapEff" or "CapPrm".
bool rawIoIn(const std::string& set) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(set + ":")) {
            const unsigned long long bits = std::stoull(line.substr(set.size() + 1), nullptr, 16);
            return ((bits >> CAP_SYS_RAWIO) & 1U) != 0;
        }
    }
    return true;
}

// Starts a driver and reports: "refused\n<reason>" or "granted".
std::string startDriver(IoPortDriver& driver) {
    const auto started = driver.start();
    if (started) {
        return "granted";
    }
    std::uint32_t value = 0;
    if (driver.read(889, value) || driver.write(888, 0)) {
        return "a refused driver reached the port";
    }
    return "refused\n" + started.error().message();
}

TEST(IoPortDriver, RefusedClearlyWithoutTheRawIoCapability) {
    const std::string result = inChild([] {
        giveUpRawIoCapability();
        IoPortDriver driver;
        return startDriver(driver);
    });
    EXPECT_THAT(result, StartsWith("refused\n"));
    EXPECT_THAT(result, HasSubstr("Direct access to the I/O ports at 0x378 was refused"));
    EXPECT_THAT(result, HasSubstr("CAP_SYS_RAWIO"));
    EXPECT_THAT(result, HasSubstr("--port ppdev"));
    EXPECT_THAT(result, HasSubstr("--port virtual"));
}

struct KernelAnswer {
    const char* name;
    int error;
    bool keepCapability;
    std::uint16_t base;
    std::vector<std::string> wantedInReason;
};

void PrintTo(const KernelAnswer& row, std::ostream* out) {
    *out << row.name;
}

class IoPortRefusalTest : public ::testing::TestWithParam<KernelAnswer> {};

TEST_P(IoPortRefusalTest, ReasonNamesTheCauseAndTheFix) {
    const KernelAnswer& answer = GetParam();
    if (answer.keepCapability && !holdsRawIoCapability()) {
        GTEST_SKIP() << "needs a test process that holds CAP_SYS_RAWIO";
    }
    const std::string result = inChild([&answer] {
        if (!answer.keepCapability) {
            giveUpRawIoCapability();
        }
        if (!kernelAnswersIopermWith(answer.error)) {
            return std::string("no seccomp filter");
        }
        IoPortDriver driver(answer.base);
        return startDriver(driver);
    });
    if (result == "no seccomp filter") {
        GTEST_SKIP() << "this kernel takes no seccomp filter";
    }
    EXPECT_THAT(result, StartsWith("refused\n"));
    EXPECT_THAT(result, HasSubstr("--port virtual"));
    for (const std::string& part : answer.wantedInReason) {
        EXPECT_THAT(result, HasSubstr(part));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, IoPortRefusalTest,
    ::testing::Values(
        KernelAnswer{"NotPermittedWithoutCapability",
                     EPERM,
                     false,
                     0x378,
                     {"0x378", "does not have", "sudo setcap cap_sys_rawio+ep"}},
        KernelAnswer{"NotPermittedDespiteCapability", EPERM, true, 0x378, {"0x378", "locked down"}},
        KernelAnswer{"NotBuiltIntoTheKernel", ENOSYS, false, 0x378, {"0x378", "CONFIG_X86_IOPL_IOPERM"}},
        KernelAnswer{"CardAtAnotherBase", EPERM, false, 0xD010, {"0xD010", "does not have"}},
        KernelAnswer{"BaseOutOfRange", EINVAL, false, 0xFFFE, {"0xFFFE to 0x10000", "out of range"}}),
    [](const ::testing::TestParamInfo<KernelAnswer>& row) { return std::string(row.param.name); });

TEST(IoPortDriver, GivesUpTheRawIoCapabilityAtStartGrantedOrNot) {
    if (!holdsRawIoCapability()) {
        GTEST_SKIP() << "needs a test process that holds CAP_SYS_RAWIO";
    }
    const std::string result = inChild([] {
        IoPortDriver driver;
        const std::string started = startDriver(driver);
        return started.substr(0, started.find('\n')) + (rawIoIn("CapEff") ? " effective" : "") +
               (rawIoIn("CapPrm") ? " permitted" : "") + (holdsRawIoCapability() ? " held" : "");
    });
    EXPECT_THAT(result, Not(HasSubstr("effective")));
    EXPECT_THAT(result, Not(HasSubstr("permitted")));
    EXPECT_THAT(result, Not(HasSubstr("held")));
    EXPECT_THAT(result, ::testing::AnyOf("granted", "refused"));
}

TEST(IoPortDriver, NotStartedReachesNothing) {
    IoPortDriver driver;
    std::uint32_t value = 0;
    EXPECT_FALSE(driver.read(889, value));
    EXPECT_FALSE(driver.write(888, 112));
}

} // namespace
} // namespace pasteurizer
