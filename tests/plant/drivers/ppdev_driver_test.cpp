// The ppdev driver against a fake of the kernel's parallel port device.

#include "plant/drivers/ppdev_driver.h"
#include "plant/include_dll.h"
#include "plant/run_error.h"
#include "tests/plant/driver_test_support.h"
#include "tests/plant/drivers/fake_parport.h"
#include "tests/support/recording_bench.h"

#include <cerrno>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace pasteurizer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> requests() {
    return testing::linesOf(fake_parport_log());
}

class PpdevDriverTest : public ::testing::Test {
protected:
    void SetUp() override { fake_parport_reset(); }
    void TearDown() override {
        driver.stop();
        EXPECT_EQ(fake_parport_open_count(), 0) << "the device was left open";
    }

    // Start, then forget the requests of the start.
    void started() {
        const auto driverStarted = driver.start();
        ASSERT_TRUE(driverStarted) << driverStarted.error().message();
        fake_parport_reset();
    }

    PpdevDriver driver;
};

TEST_F(PpdevDriverTest, StartOpensTheFirstPortAndClaimsItBeforeAnyOtherRequest) {
    const auto driverStarted = driver.start();
    ASSERT_TRUE(driverStarted) << driverStarted.error().message();
    EXPECT_THAT(requests(), ElementsAre("open /dev/parport0", "PPCLAIM", "PPDATADIR 0"));
}

TEST_F(PpdevDriverTest, NamedDeviceIsTheOneOpened) {
    fake_parport_add_device("/dev/parport2");
    PpdevDriver second("/dev/parport2");
    const auto secondStarted = second.start();
    ASSERT_TRUE(secondStarted) << secondStarted.error().message();
    EXPECT_EQ(requests().front(), "open /dev/parport2");
    second.stop();
}

TEST_F(PpdevDriverTest, StopReleasesThePortThenClosesTheDeviceAndMayComeAnyTime) {
    driver.stop(); // never started: nothing to do
    EXPECT_THAT(requests(), ElementsAre());

    started();
    driver.stop();
    driver.stop();
    EXPECT_THAT(requests(), ElementsAre("PPRELEASE", "close"));
    EXPECT_EQ(fake_parport_open_count(), 0);

    std::uint32_t value = 0;
    EXPECT_FALSE(driver.read(889, value)) << "a stopped driver reads nothing";
    EXPECT_FALSE(driver.write(888, 1)) << "a stopped driver writes nothing";
    EXPECT_THAT(requests(), ElementsAre("PPRELEASE", "close"));
}

TEST_F(PpdevDriverTest, StartAgainAfterStopClaimsAFreshDevice) {
    started();
    driver.stop();
    fake_parport_reset();
    const auto driverStarted = driver.start();
    ASSERT_TRUE(driverStarted) << driverStarted.error().message();
    EXPECT_THAT(requests(), ElementsAre("open /dev/parport0", "PPCLAIM", "PPDATADIR 0"));
}

struct StartFailure {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::string> wantedInReason;
    std::vector<std::string> wantedRequests;
};

void PrintTo(const StartFailure& row, std::ostream* out) {
    *out << row.name;
}

class PpdevStartFailureTest : public ::testing::TestWithParam<StartFailure> {
protected:
    void SetUp() override { fake_parport_reset(); }
    void TearDown() override { fake_parport_reset(); }
};

TEST_P(PpdevStartFailureTest, FailsWithTheCauseAndTheFixAndLeavesNothingOpen) {
    const StartFailure& failure = GetParam();
    failure.arrange();
    PpdevDriver driver;

    const std::string reason = testing::expectStartFails(driver, failure.wantedInReason);

    EXPECT_THAT(reason, HasSubstr("/dev/parport0"));
    EXPECT_EQ(requests(), failure.wantedRequests) << "the start's requests, and no register access after it";
    EXPECT_EQ(fake_parport_open_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PpdevStartFailureTest,
    ::testing::Values(StartFailure{"NoDeviceNode",
                                   [] { fake_parport_remove_all_devices(); },
                                   {"there is no such device", "modprobe ppdev"},
                                   {"open /dev/parport0", "open -> ENOENT"}},
                      StartFailure{"NoPortBehindTheNode",
                                   [] { fake_parport_fail_claim(ENXIO); },
                                   {"no port is there", "modprobe ppdev"},
                                   {"open /dev/parport0", "PPCLAIM -> ENXIO", "close"}},
                      StartFailure{"DriverNotLoaded",
                                   [] { fake_parport_fail_open(ENODEV); },
                                   {"no port is there", "modprobe ppdev"},
                                   {"open /dev/parport0", "open -> ENODEV"}},
                      StartFailure{"PermissionDenied",
                                   [] { fake_parport_fail_open(EACCES); },
                                   {"permission denied", "group lp", "adduser $USER lp"},
                                   {"open /dev/parport0", "open -> EACCES"}},
                      StartFailure{"PortHeldByAnother",
                                   [] { fake_parport_fail_claim(EBUSY); },
                                   {"Cannot claim", "Another program"},
                                   {"open /dev/parport0", "PPCLAIM -> EBUSY", "close"}},
                      StartFailure{"NotAParallelPort",
                                   [] { fake_parport_fail_claim(ENOTTY); },
                                   {"not a parallel port device"},
                                   {"open /dev/parport0", "PPCLAIM -> ENOTTY", "close"}}),
    [](const ::testing::TestParamInfo<StartFailure>& row) { return std::string(row.param.name); });

// The port operations on the driver: what the program reads and what the controller receives.
class PpdevPortTest : public PpdevDriverTest {
protected:
    Include_dll port{driver};
};

TEST_F(PpdevPortTest, StatusRegisterComesThroughAsTheHardwareHoldsIt) {
    started();
    for (const unsigned status : {0x00U, 0x07U, 0x78U, 0x87U, 0x80U, 0x5AU, 0xA5U, 0xFFU}) {
        fake_parport_set_status(static_cast<unsigned char>(status));
        EXPECT_EQ(port.vbIn(889), static_cast<std::int16_t>(status)) << "status " << status;
    }
}

TEST_F(PpdevPortTest, DataRegisterGetsTheLowByteOfEveryWrite) {
    started();
    const struct {
        std::int32_t value;
        unsigned char onTheLines;
    } writes[] = {{112, 112}, {0, 0}, {255, 255}, {0x1A5, 0xA5}, {120, 120}, {124, 124}};
    for (const auto& write : writes) {
        port.vbOut(888, write.value);
        EXPECT_EQ(fake_parport_data(), write.onTheLines) << "vbOut(888, " << write.value << ")";
    }
    EXPECT_THAT(requests(), ElementsAre("PPWDATA 112", "PPGETMODES", "PPWDATA 0", "PPGETMODES", "PPWDATA 255",
                                        "PPGETMODES", "PPWDATA 165", "PPGETMODES", "PPWDATA 120",
                                        "PPGETMODES", "PPWDATA 124", "PPGETMODES"));
}

struct FailedAccess {
    const char* name;
    std::function<void(Include_dll&)> access;
    const char* message;
};

void PrintTo(const FailedAccess& row, std::ostream* out) {
    *out << row.name;
}

class PpdevFailedAccessTest : public PpdevPortTest, public ::testing::WithParamInterface<FailedAccess> {};

TEST_P(PpdevFailedAccessTest, RaisesError999WithItsMessageAfterStoppingTheDriver) {
    const FailedAccess& failed = GetParam();
    started();
    if (std::string(failed.name).starts_with("Unplugged")) {
        fake_parport_unplug();
    }
    try {
        failed.access(port);
        FAIL() << "no error raised";
    } catch (const RunError& error) {
        EXPECT_EQ(error.number(), 999);
        EXPECT_STREQ(error.what(), failed.message);
    }
    const auto seen = requests();
    ASSERT_GE(seen.size(), 2U);
    EXPECT_EQ(seen[seen.size() - 2], "PPRELEASE");
    EXPECT_EQ(seen.back(), "close");
    EXPECT_EQ(fake_parport_open_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Accesses, PpdevFailedAccessTest,
    ::testing::Values(FailedAccess{"ReadOfTheDataRegister", [](Include_dll& p) { p.vbIn(888); },
                                   "Error calling vbIn\r\nPort is  888"},
                      FailedAccess{"ReadOfAnotherAddress", [](Include_dll& p) { p.vbIn(890); },
                                   "Error calling vbIn\r\nPort is  890"},
                      FailedAccess{"WriteOfTheStatusRegister", [](Include_dll& p) { p.vbOut(889, 5); },
                                   "Error calling vbOut\r\nPort is  889\r\nValue is  5"},
                      FailedAccess{"WriteOfANegativeAddress", [](Include_dll& p) { p.vbOut(-1, 0); },
                                   "Error calling vbOut\r\nPort is -1\r\nValue is  0"},
                      FailedAccess{"UnpluggedBeforeAStatusRead", [](Include_dll& p) { p.vbIn(889); },
                                   "Error calling vbIn\r\nPort is  889"},
                      FailedAccess{"UnpluggedBeforeADataWrite", [](Include_dll& p) { p.vbOut(888, 112); },
                                   "Error calling vbOut\r\nPort is  888\r\nValue is  112"}),
    [](const ::testing::TestParamInfo<FailedAccess>& row) { return std::string(row.param.name); });

TEST_F(PpdevPortTest, AnotherAddressNeverReachesTheDevice) {
    started();
    EXPECT_THROW(port.vbOut(890, 1), RunError);
    EXPECT_THAT(requests(), ElementsAre("PPRELEASE", "close"));
}

// The simulator's start-up and shutdown on a real-looking port.
TEST(PpdevWithThePlant, StartUpWritesTheResetImageAndShutdownWritesZeroBeforeReleasing) {
    fake_parport_reset();
    testing::Log log;
    PpdevDriver driver;
    testing::RecordingWindow window(log);
    testing::RecordingSound sound(log);
    testing::ManualClock clock;
    Pasteurizer plant(driver, window, sound, clock);

    ASSERT_TRUE(plant.Form_Load());
    fake_parport_set_status(signal::statusByteFor({.inletValve = true}));
    plant.Timer1_Timer();
    plant.Form_Unload();

    EXPECT_THAT(requests(),
                ElementsAre("open /dev/parport0", "PPCLAIM", "PPDATADIR 0", "PPWDATA 112", "PPGETMODES",
                            "PPRSTATUS 88", "PPGETMODES", "PPWDATA 0", "PPGETMODES", "PPRELEASE", "close"));
    EXPECT_EQ(fake_parport_data(), 0);
}

TEST(PpdevWithThePlant, StartUpOnAMissingPortTouchesNothing) {
    fake_parport_reset();
    fake_parport_remove_all_devices();
    testing::Log log;
    PpdevDriver driver;
    testing::RecordingWindow window(log);
    testing::RecordingSound sound(log);
    testing::ManualClock clock;
    Pasteurizer plant(driver, window, sound, clock);

    EXPECT_FALSE(plant.Form_Load());
    EXPECT_THAT(requests(), ElementsAre("open /dev/parport0", "open -> ENOENT"));
    EXPECT_THAT(sound.commands, ElementsAre());
    fake_parport_reset();
}

} // namespace
} // namespace pasteurizer
