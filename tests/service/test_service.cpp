// The IConsumerIr service as the framework and the conformance suite reach
// it: the service object over the built module (loaded through
// hw_get_module) with the chip stand-in underneath, the same object over a
// module that fails where the real one does not, and the service binary
// started as init starts it.
#include <android/binder_status.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConsumerIr.h"
#include "rig.h"

extern char **environ;

namespace aidl {
namespace android {
namespace hardware {
namespace ir {
void PrintTo(const ConsumerIrFreqRange &range, std::ostream *os) {
  *os << range.toString();
}
}  // namespace ir
}  // namespace hardware
}  // namespace android
}  // namespace aidl

namespace {

using FreqRange = nolu::ConsumerIr::FreqRange;
using nolusim::Call;
using nolusim::EventKind;

std::vector<int32_t> repeat(size_t count, int32_t us) {
  return std::vector<int32_t>(count, us);
}

// Whether the module was reached at all: every transmit it makes starts by
// loading its configuration.
bool module_untouched() {
  return nolusim::events_of(EventKind::ConfigOpen).empty() &&
         nolusim::events_of(EventKind::Open).empty() &&
         nolusim::frames().empty();
}

// ---- the service over the built module and the chip stand-in -----------

class Service : public rig::Test {
 protected:
  void SetUp() override {
    rig::Test::SetUp();
    setenv("NOLU_HW_MODULE_DIR", NOLU_MODULE_DIR, 1);
    chip_ = &rig::setup_spi();
    std::string error;
    consumerir_device_t *device = nolu::openTransmitter(&error);
    ASSERT_NE(device, nullptr) << error;
    ir_ = ndk::SharedRefBase::make<nolu::ConsumerIr>(device);
    nolusim::clear_events();
  }
  void TearDown() override {
    ir_.reset();
    rig::Test::TearDown();
  }

  std::vector<FreqRange> ranges() {
    std::vector<FreqRange> out;
    const ndk::ScopedAStatus status = ir_->getCarrierFreqs(&out);
    EXPECT_TRUE(status.isOk()) << status.getDescription();
    return out;
  }

  nolusim::Chip *chip_ = nullptr;
  std::shared_ptr<nolu::ConsumerIr> ir_;
};

TEST_F(Service, ReportsTheModulesRangesEachInOrder) {
  const std::vector<FreqRange> reported = ranges();

  ASSERT_FALSE(reported.empty());
  for (const FreqRange &r : reported)
    EXPECT_LE(r.minHz, r.maxHz) << r.toString();

  // The same rows the module hands its own callers.
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  const int count = dev->get_num_carrier_freqs(dev);
  std::vector<consumerir_freq_range_t> raw(static_cast<size_t>(count));
  const int filled = dev->get_carrier_freqs(dev, raw.size(), raw.data());
  dev->common.close(&dev->common);
  std::vector<FreqRange> expected;
  for (int i = 0; i < filled; ++i) expected.push_back({raw[i].min, raw[i].max});
  EXPECT_EQ(reported, expected);
}

TEST_F(Service, SendsAtBothEndsOfEveryRange) {
  for (const FreqRange &r : ranges()) {
    for (int32_t carrier : {r.minHz, r.maxHz}) {
      SCOPED_TRACE(std::to_string(carrier) + " Hz");
      chip_->emissions.clear();

      const ndk::ScopedAStatus status =
          ir_->transmit(carrier, repeat(16, 1000));

      EXPECT_TRUE(status.isOk()) << status.getDescription();
      ASSERT_EQ(chip_->emissions.size(), 1u);
      const nolusim::Emission &e = chip_->emissions[0];
      EXPECT_NEAR(e.carrier_hz, carrier, carrier / 100.0);
      ASSERT_EQ(e.ticks.size(), 16u);
      for (uint16_t ticks : e.ticks) EXPECT_NEAR(ticks, carrier / 1000.0, 1);
    }
  }
}

TEST_F(Service, RefusesCarriersOutsideEveryRangeWithoutReachingTheModule) {
  const std::vector<FreqRange> reported = ranges();
  ASSERT_FALSE(reported.empty());
  int32_t lowest = INT32_MAX, highest = INT32_MIN;
  for (const FreqRange &r : reported) {
    lowest = std::min(lowest, r.minHz);
    highest = std::max(highest, r.maxHz);
  }
  ASSERT_GT(lowest, 1);
  ASSERT_LT(highest, INT32_MAX);

  for (int32_t carrier : {-1, 0, lowest - 1, highest + 1, INT32_MIN}) {
    SCOPED_TRACE(std::to_string(carrier) + " Hz");
    nolusim::clear_events();

    const ndk::ScopedAStatus status = ir_->transmit(carrier, repeat(16, 1));

    EXPECT_EQ(status.getExceptionCode(), EX_UNSUPPORTED_OPERATION)
        << status.getDescription();
    EXPECT_TRUE(rig::names_number(status.getMessage(), carrier))
        << status.getMessage();
    EXPECT_TRUE(module_untouched());
    EXPECT_TRUE(chip_->emissions.empty());
  }
}

TEST_F(Service, EmptyPatternIsDoneWithoutReachingTheModule) {
  const ndk::ScopedAStatus status = ir_->transmit(38000, {});

  EXPECT_TRUE(status.isOk()) << status.getDescription();
  EXPECT_TRUE(module_untouched());
  EXPECT_TRUE(chip_->emissions.empty());

  // The carrier is still checked first.
  const ndk::ScopedAStatus bad = ir_->transmit(-1, {});
  EXPECT_EQ(bad.getExceptionCode(), EX_UNSUPPORTED_OPERATION)
      << bad.getDescription();
}

struct Refusal {
  const char *name;
  std::vector<int32_t> pattern;
  std::string names;  // a word the message must contain
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class ServiceRefuses : public Service,
                       public ::testing::WithParamInterface<Refusal> {};

TEST_P(ServiceRefuses, WithIllegalArgumentBeforeTheModule) {
  const Refusal &c = GetParam();

  const ndk::ScopedAStatus status = ir_->transmit(38000, c.pattern);

  EXPECT_EQ(status.getExceptionCode(), EX_ILLEGAL_ARGUMENT)
      << status.getDescription();
  EXPECT_NE(std::string(status.getMessage()).find(c.names), std::string::npos)
      << status.getMessage();
  EXPECT_TRUE(module_untouched());
  EXPECT_TRUE(chip_->emissions.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ServiceRefuses,
    ::testing::Values(
        Refusal{"ZeroEntry", {1000, 0, 1000}, "entry 1 is 0 us"},
        Refusal{"NegativeEntry", {1000, 500, -5}, "entry 2 is -5 us"},
        Refusal{"MostNegativeEntry", {INT32_MIN}, "entry 0 is -2147483648 us"},
        Refusal{"TooManyEntries", repeat(2049, 100), "2049 entries"},
        Refusal{"OverTwoSeconds", {1000000, 1000001}, "2000001 us"},
        // The sum must not wrap: 32-bit addition would make it negative.
        Refusal{"SumPastInt32", {INT32_MAX, INT32_MAX}, "4294967294 us"}),
    [](const auto &info) { return std::string(info.param.name); });

struct ModuleFault {
  const char *name;
  std::function<void()> arm;
};

void PrintTo(const ModuleFault &c, std::ostream *os) { *os << c.name; }

class ServiceModuleFault : public Service,
                           public ::testing::WithParamInterface<ModuleFault> {};

TEST_P(ServiceModuleFault, ComesBackAsTheModulesCode) {
  const std::vector<int32_t> pattern = repeat(16, 1000);
  // What the module itself returns under the fault.
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  GetParam().arm();
  const int code = dev->transmit(dev, 38000, pattern.data(),
                                 static_cast<int>(pattern.size()));
  dev->common.close(&dev->common);
  ASSERT_LT(code, 0) << "the fault does not make the module fail";
  chip_->emissions.clear();
  nolusim::clear_events();

  GetParam().arm();
  const ndk::ScopedAStatus status = ir_->transmit(38000, pattern);

  EXPECT_FALSE(status.isOk());
  EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC)
      << status.getDescription();
  EXPECT_EQ(status.getServiceSpecificError(), code);
  EXPECT_TRUE(rig::names_number(status.getMessage(), code))
      << status.getMessage();
  EXPECT_TRUE(chip_->emissions.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServiceModuleFault,
    ::testing::Values(
        ModuleFault{"NodeCannotBeOpened", [] { nolusim::fail(Call::Open, 1); }},
        ModuleFault{"NoConfigurationFile", [] { nolusim::remove_config(); }},
        ModuleFault{"TransferRefused",
                    [] { nolusim::fail_ioctl(SPI_IOC_MESSAGE(1), 1); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Service, TwoTransmitsInARowBothComeOut) {
  const std::vector<int32_t> first = rig::nec_frame(0x04, 0x08);
  const std::vector<int32_t> second = repeat(8, 600);

  const ndk::ScopedAStatus a = ir_->transmit(38000, first);
  const ndk::ScopedAStatus b = ir_->transmit(40000, second);

  EXPECT_TRUE(a.isOk()) << a.getDescription();
  EXPECT_TRUE(b.isOk()) << b.getDescription();
  ASSERT_EQ(chip_->emissions.size(), 2u);
  EXPECT_NEAR(chip_->emissions[0].carrier_hz, 38000, 380);
  EXPECT_EQ(chip_->emissions[0].ticks.size(), first.size());
  EXPECT_NEAR(chip_->emissions[1].carrier_hz, 40000, 400);
  EXPECT_EQ(chip_->emissions[1].ticks.size(), second.size());
}

TEST_F(Service, CallersAtOnceTakeTurnsAndEachReturnsWhenSent) {
  // 60 ms each, waited for in real time.
  nolusim::set_real_sleep(true);
  const std::vector<int32_t> pattern = {30000, 30000};
  ndk::ScopedAStatus results[2];

  const auto start = std::chrono::steady_clock::now();
  std::thread other([&] { results[1] = ir_->transmit(38000, pattern); });
  results[0] = ir_->transmit(38000, pattern);
  other.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;

  for (const ndk::ScopedAStatus &s : results)
    EXPECT_TRUE(s.isOk()) << s.getDescription();
  EXPECT_GE(elapsed, std::chrono::milliseconds(120))
      << "the two transmits overlapped";
  ASSERT_EQ(chip_->emissions.size(), 2u);
  for (const nolusim::Emission &e : chip_->emissions)
    EXPECT_EQ(e.ticks.size(), 2u);
}

// ---- the service over a module that fails where the real one does not --

std::vector<std::string> fake_transmits() {
  return rig::texts_with_tag("FakeIr");
}

class FakeModule : public ::testing::Test {
 protected:
  void SetUp() override {
    nolusim::reset();
    for (const char *name : {"NOLU_FAKE_OPEN", "NOLU_FAKE_SLOTS",
                             "NOLU_FAKE_RANGES", "NOLU_FAKE_TRANSMIT"})
      unsetenv(name);
    setenv("NOLU_HW_MODULE_DIR", NOLU_FAKE_MODULE_DIR, 1);
  }
  void TearDown() override { ir_.reset(); }

  // The service over the fake module, as start-up makes it.
  void start() {
    std::string error;
    consumerir_device_t *device = nolu::openTransmitter(&error);
    ASSERT_NE(device, nullptr) << error;
    ir_ = ndk::SharedRefBase::make<nolu::ConsumerIr>(device);
  }

  std::shared_ptr<nolu::ConsumerIr> ir_;
};

struct RangeCase {
  const char *ranges;  // NOLU_FAKE_RANGES
  size_t rows;         // rows the service reports
  int32_t error;       // service-specific error, 0 for none
};

void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.ranges; }

class FakeModuleRanges : public FakeModule,
                         public ::testing::WithParamInterface<RangeCase> {};

TEST_P(FakeModuleRanges, OnlyTheRowsTheModuleFilled) {
  const RangeCase &c = GetParam();
  setenv("NOLU_FAKE_RANGES", c.ranges, 1);
  start();
  std::vector<FreqRange> out = {{1, 2}};  // replaced, not appended to

  const ndk::ScopedAStatus status = ir_->getCarrierFreqs(&out);

  if (c.error != 0) {
    EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC)
        << status.getDescription();
    EXPECT_EQ(status.getServiceSpecificError(), c.error);
    return;
  }
  EXPECT_TRUE(status.isOk()) << status.getDescription();
  std::vector<FreqRange> expected;
  for (size_t i = 0; i < c.rows; ++i)
    expected.push_back({static_cast<int32_t>(20000 + 30000 * i),
                        static_cast<int32_t>(30000 + 30000 * i)});
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, FakeModuleRanges,
    ::testing::Values(RangeCase{"2/2", 2, 0},
                      // Counted three, filled two: no empty third row.
                      RangeCase{"3/2", 2, 0},
                      // Claims more rows than it was given room for.
                      RangeCase{"2/5", 2, 0}, RangeCase{"0/0", 0, 0},
                      RangeCase{"1/0", 0, 0}, RangeCase{"-5/0", 0, -5},
                      RangeCase{"2/-3", 0, -3}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST_F(FakeModule, CarrierBetweenTwoRangesIsUnsupported) {
  start();  // 20000-30000 and 50000-60000 Hz

  const ndk::ScopedAStatus gap = ir_->transmit(40000, {100});
  EXPECT_EQ(gap.getExceptionCode(), EX_UNSUPPORTED_OPERATION)
      << gap.getDescription();
  EXPECT_TRUE(fake_transmits().empty());

  for (int32_t carrier : {20000, 30000, 50000, 60000}) {
    const ndk::ScopedAStatus in = ir_->transmit(carrier, {100});
    EXPECT_TRUE(in.isOk()) << carrier << ": " << in.getDescription();
  }
  EXPECT_EQ(fake_transmits(),
            (std::vector<std::string>{"transmit 20000 1", "transmit 30000 1",
                                      "transmit 50000 1", "transmit 60000 1"}));
}

TEST_F(FakeModule, NoRangesLeaveNoCarrier) {
  setenv("NOLU_FAKE_RANGES", "0/0", 1);
  start();

  const ndk::ScopedAStatus status = ir_->transmit(25000, {100});

  EXPECT_EQ(status.getExceptionCode(), EX_UNSUPPORTED_OPERATION)
      << status.getDescription();
  EXPECT_TRUE(fake_transmits().empty());
}

TEST_F(FakeModule, PatternsAtTheLimitsReachTheModule) {
  start();

  const ndk::ScopedAStatus most = ir_->transmit(25000, repeat(2048, 1));
  const ndk::ScopedAStatus longest = ir_->transmit(25000, {1000000, 1000000});

  EXPECT_TRUE(most.isOk()) << most.getDescription();
  EXPECT_TRUE(longest.isOk()) << longest.getDescription();
  EXPECT_EQ(fake_transmits(), (std::vector<std::string>{"transmit 25000 2048",
                                                        "transmit 25000 2"}));
}

TEST_F(FakeModule, AnyNonzeroTransmitResultIsAnError) {
  for (int32_t code : {-22, -1, 3}) {
    SCOPED_TRACE(code);
    setenv("NOLU_FAKE_TRANSMIT", std::to_string(code).c_str(), 1);
    if (!ir_) start();

    const ndk::ScopedAStatus status = ir_->transmit(25000, {100, 200});

    EXPECT_EQ(status.getExceptionCode(), EX_SERVICE_SPECIFIC)
        << status.getDescription();
    EXPECT_EQ(status.getServiceSpecificError(), code);
  }
}

// ---- the service binary ----------------------------------------------------

struct ServiceRun {
  bool exited = false;  // by itself, before being stopped
  int status = 0;
  std::string output;  // stdout and stderr
};

// Starts the service with these variables added to the environment and
// collects what it prints. Stops it once the output contains `until` (when
// given), or after 30 s.
ServiceRun run_service(const std::map<std::string, std::string> &env,
                       const std::string &until = "") {
  ServiceRun run;
  std::vector<std::string> vars;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    if (env.count(name) == 0 && name.rfind("NOLU_", 0) != 0)
      vars.push_back(var);
  }
  for (const auto &kv : env) vars.push_back(kv.first + "=" + kv.second);
  std::vector<char *> envp;
  for (std::string &v : vars) envp.push_back(&v[0]);
  envp.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  // A cross-built service starts through the emulator.
  std::vector<std::string> words;
#ifdef NOLU_EMULATOR
  std::istringstream emulator(NOLU_EMULATOR);
  for (std::string w; emulator >> w;) words.push_back(w);
#endif
  words.push_back(NOLU_SERVICE_BINARY);
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  char *path = argv[0];
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, path, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    ADD_FAILURE() << "cannot start " << path << ": " << strerror(spawned);
    return run;
  }

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool eof = false;
  while (!eof && std::chrono::steady_clock::now() < deadline) {
    if (!until.empty() && run.output.find(until) != std::string::npos) break;
    pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(out[0], buf, sizeof(buf));
    if (n <= 0)
      eof = true;
    else
      run.output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  if (eof && waitpid(pid, &status, 0) == pid) {
    run.exited = true;
  } else {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  run.status = status;
  return run;
}

constexpr const char *kServing =
    "host binder: serving android.hardware.ir.IConsumerIr/default";

// A directory of its own for one test, removed after it.
class TempDir {
 public:
  TempDir() {
    char templ[] = "/tmp/nolu-service-XXXXXX";
    const char *made = mkdtemp(templ);
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }
  std::string module() const { return path_ + "/consumerir.default.so"; }

 private:
  std::string path_;
};

struct StartFailure {
  const char *name;
  // Fills the module directory; returns it and the extra environment.
  std::function<std::map<std::string, std::string>(const TempDir &)> prepare;
  std::vector<std::string> says;
};

void PrintTo(const StartFailure &c, std::ostream *os) { *os << c.name; }

class ServiceStart : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ServiceStart, FailsWithAReasonAndDoesNotServe) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::map<std::string, std::string> env = GetParam().prepare(dir);

  const ServiceRun run = run_service(env, kServing);

  ASSERT_TRUE(run.exited) << "still running:\n" << run.output;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
  EXPECT_EQ(WEXITSTATUS(run.status), EXIT_FAILURE) << run.output;
  for (const std::string &words : GetParam().says)
    EXPECT_NE(run.output.find(words), std::string::npos)
        << "no \"" << words << "\" in:\n"
        << run.output;
  EXPECT_NE(run.output.find("not serving"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(kServing), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ServiceStart,
    ::testing::Values(
        StartFailure{"NoModuleInTheDirectory",
                     [](const TempDir &d) {
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", d.path()}};
                     },
                     {"not found", "consumerir.default.so",
                      "cannot load the consumer-IR module"}},
        StartFailure{"NotALibrary",
                     [](const TempDir &d) {
                       std::ofstream(d.module()) << "not a library\n";
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", d.path()}};
                     },
                     {"cannot load " + std::string("/tmp/nolu-service-"),
                      "cannot load the consumer-IR module"}},
        StartFailure{"NotAHardwareModule",
                     [](const TempDir &d) {
                       std::filesystem::create_symlink(NOLU_SIM_LIBRARY,
                                                       d.module());
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", d.path()}};
                     },
                     {"has no module descriptor HMI",
                      "cannot load the consumer-IR module"}},
        StartFailure{"TransmitterDoesNotOpen",
                     [](const TempDir &) {
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", NOLU_FAKE_MODULE_DIR},
                           {"NOLU_FAKE_OPEN", "-19"}};
                     },
                     {"did not open its \"transmitter\" device (-19)"}},
        StartFailure{"TransmitterWithoutEntries",
                     [](const TempDir &) {
                       return std::map<std::string, std::string>{
                           {"NOLU_HW_MODULE_DIR", NOLU_FAKE_MODULE_DIR},
                           {"NOLU_FAKE_SLOTS", "none"}};
                     },
                     {"lacks its transmit"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ServiceBinary, ServesTheDefaultInstanceOnItsOwnThread) {
  const ServiceRun run =
      run_service({{"NOLU_HW_MODULE_DIR", NOLU_MODULE_DIR}}, kServing);

  EXPECT_FALSE(run.exited) << "exited on its own:\n" << run.output;
  EXPECT_NE(run.output.find(std::string(kServing) +
                            " (android.hardware.ir.IConsumerIr) on the calling "
                            "thread, thread pool max 0"),
            std::string::npos)
      << run.output;
}

}  // namespace
