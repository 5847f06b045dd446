// The module descriptor HMI as the platform's loader finds it, and the
// transmitter device record its open method hands out.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

using namespace nolusim;

constexpr const char *kHalTag = "ConsumerIrHal";

// Tests reach the module the way a platform caller would, through the descriptor's method table.
// The out pointer is passed on unchanged, so a test can hand in null or a sentinel.
class HalModule : public rig::Test {
 protected:
  hw_module_t *hmi() { return m().hmi; }
  int open(const char *name, hw_device_t **out) {
    return hmi()->methods->open(hmi(), name, out);
  }
};

// Permissions of the mapping that holds an address in this process.
std::string mapping_permissions(const void *address) {
  // An unreadable map or an address in no mapping gives an empty string. The caller's substr(0, 2)
  // accepts that, so the comparison with "rw" fails instead of throwing.
  FILE *maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return "";
  const auto at = reinterpret_cast<uintptr_t>(address);
  char line[512];
  std::string perms;
  while (fgets(line, sizeof line, maps) != nullptr) {
    uintptr_t from = 0, to = 0;
    // The scan width of 7 leaves room for the terminator in these 8 bytes; the two must change
    // together.
    char p[8] = {};
    if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s", &from, &to, p) != 3)
      continue;
    // The end of a mapping is exclusive: for 1000-2000 the address 1fff is inside and 2000 belongs
    // to whatever follows.
    if (at >= from && at < to) {
      perms = p;
      break;
    }
  }
  fclose(maps);
  return perms;
}

bool all_zero(const void *p, size_t n) {
  const auto *b = static_cast<const uint8_t *>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST_F(HalModule, LoadsAsThePlatformLoaderDoes) {
  // The rig opened the library with RTLD_NOW, found HMI, checked the id and
  // stored the handle into dso; the store must have landed.
  ASSERT_NE(m().handle, nullptr);
  ASSERT_NE(hmi(), nullptr);
  EXPECT_EQ(dlsym(m().handle, "HMI"), static_cast<void *>(hmi()));
  EXPECT_EQ(hmi()->dso, m().handle);
  // Only the first two flags count, so "rw-p" passes. The descriptor has to sit in writable memory
  // because the loader stores the handle into its dso field.
  EXPECT_EQ(mapping_permissions(hmi()).substr(0, 2), "rw");
}

TEST_F(HalModule, LoadingRunsNothing) {
  // The library was loaded after the stand-in was reset: nothing of the
  // module ran at load time.
  EXPECT_TRUE(nolusim::events().empty());
}

TEST_F(HalModule, DescriptorFields) {
  const hw_module_t &d = *hmi();
  EXPECT_EQ(d.tag, 0x48574D54u);
  EXPECT_EQ(d.module_api_version, 0x0100);
  EXPECT_EQ(d.hal_api_version, 0x0100);
  ASSERT_NE(d.id, nullptr);
  EXPECT_STREQ(d.id, "consumerir");
  ASSERT_NE(d.name, nullptr);
  EXPECT_STREQ(d.name, "Demo IR HAL");
  ASSERT_NE(d.author, nullptr);
  // The author's text is left free; it only has to be there. The null check above must stay fatal,
  // since strlen would crash on null.
  EXPECT_GT(strlen(d.author), 0u);
  ASSERT_NE(d.methods, nullptr);
  EXPECT_NE(d.methods->open, nullptr);
  EXPECT_TRUE(all_zero(d.reserved, sizeof d.reserved));
}

// A block of the record's size full of non-zero bytes, freed again, so that
// the allocator has dirty memory to hand out for the next record.
void *volatile g_dirty = nullptr;
// The pointer is volatile, so each use reads it again and the compiler cannot pair the fill with
// the free and drop it as a dead store.
void leave_dirty_block() {
  g_dirty = malloc(sizeof(consumerir_device_t));
  if (g_dirty != nullptr) memset(g_dirty, 0xA5, sizeof(consumerir_device_t));
  free(g_dirty);
}

// The dirty block has to be left before the open. If the allocator hands it out again, a field the
// module forgot to clear shows up as 0xA5 rather than passing by luck.
TEST_F(HalModule, OpenFillsTheRecord) {
  leave_dirty_block();
  hw_device_t *common = nullptr;
  ASSERT_EQ(open("transmitter", &common), 0);
  ASSERT_NE(common, nullptr);
  // The cast relies on common being the first member of the device record, so both pointers hold
  // the same address.
  auto *dev = reinterpret_cast<consumerir_device_t *>(common);

  EXPECT_EQ(dev->common.tag, 0x48574454u);
  EXPECT_EQ(dev->common.version, 0u);
  EXPECT_EQ(dev->common.module, hmi());
  EXPECT_NE(dev->common.close, nullptr);
  EXPECT_NE(dev->transmit, nullptr);
  EXPECT_NE(dev->get_num_carrier_freqs, nullptr);
  EXPECT_NE(dev->get_carrier_freqs, nullptr);
  EXPECT_TRUE(all_zero(dev->common.reserved, sizeof dev->common.reserved));
  EXPECT_TRUE(all_zero(dev->reserved, sizeof dev->reserved));

  // Every byte that is not one of the tabled fields is zero.
  consumerir_device_t rest;
  // The fields are cleared in a copy because the live record still needs its close pointer at the
  // end of the test. memcpy also carries over padding bytes, which a plain assignment need not do.
  memcpy(&rest, dev, sizeof rest);
  rest.common.tag = 0;
  rest.common.version = 0;
  rest.common.module = nullptr;
  rest.common.close = nullptr;
  rest.transmit = nullptr;
  rest.get_num_carrier_freqs = nullptr;
  rest.get_carrier_freqs = nullptr;
  EXPECT_TRUE(all_zero(&rest, sizeof rest));

  EXPECT_EQ(nolusim::logs(),
            (std::vector<LogLine>{
                {ANDROID_LOG_DEBUG, kHalTag, "Open Consumer IR HAL\n"}}));
  EXPECT_EQ(common->close(common), 0);
}

// A configuration and a node are put in place first, so that an attempt to use either would find
// something there and leave an event.
TEST_F(HalModule, OpenAndCloseTouchNeitherHardwareNorConfiguration) {
  NOLU_REQUIRE_ALLOC_TRACKING();
  nolusim::set_config(rig::Config{}.text());
  nolusim::add_node(rig::kSpiNode, nolusim::Bus::Spi);
  // The baseline is taken after the setup above, so that allocations made by the setup are not
  // charged to the module.
  const uint64_t allocs_before = nolusim::alloc_count();
  hw_device_t *common = nullptr;
  ASSERT_EQ(open("transmitter", &common), 0);
  // The record is the one heap block the module takes.
  EXPECT_EQ(nolusim::alloc_count() - allocs_before, 1u);
  ASSERT_EQ(common->close(common), 0);
  for (const Event &e : nolusim::events())
    EXPECT_EQ(e.kind, EventKind::Log)
        << "event of kind " << static_cast<int>(e.kind) << " path " << e.path;
  // Together with the loop this shows that open and close leave one log line between them, the one
  // OpenFillsTheRecord sees before it closes.
  EXPECT_EQ(nolusim::events_of(EventKind::Log).size(), 1u);
}

TEST_F(HalModule, TransmitSlotEntersTheTransmitPath) {
  // Without a configuration file the transmit cannot open the chip; what
  // matters here is that the slot leads there.
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  // Dropping the events of the open leaves only what transmit itself causes to be counted below.
  nolusim::clear_events();
  const int pattern[] = {500, 500};
  EXPECT_NE(dev->transmit(dev, 38000, pattern, 2), 0);
  EXPECT_EQ(nolusim::events_of(EventKind::ConfigOpen).size(), 1u);
  EXPECT_EQ(dev->common.close(&dev->common), 0);
}

struct WrongName {
  const char *name;
};

// googletest prints the parameter through this. The quotes make the empty name and the one with a
// trailing space visible.
void PrintTo(const WrongName &w, std::ostream *os) {
  *os << '"' << w.name << '"';
}

class HalOpenWrongName : public HalModule,
                         public ::testing::WithParamInterface<WrongName> {};

TEST_P(HalOpenWrongName, RefusedSilentlyAndOutUntouched) {
  // The sentinel is only compared, never dereferenced. Being non-null, it also exposes a failing
  // open that writes null to the out pointer.
  auto *const sentinel = reinterpret_cast<hw_device_t *>(uintptr_t{0x5a5a5a50});
  hw_device_t *out = sentinel;
  EXPECT_EQ(open(GetParam().name, &out), -22);
  EXPECT_EQ(out, sentinel);
  EXPECT_TRUE(nolusim::events().empty());
}

// The result is the same as for a null out pointer with the right name, but that case logs an
// error. The empty event list is what proves the order of the checks.
TEST_P(HalOpenWrongName, NullOutStillRefusedSilently) {
  // The name is checked before the out pointer.
  EXPECT_EQ(open(GetParam().name, nullptr), -22);
  EXPECT_TRUE(nolusim::events().empty());
}

// Only an exact match may pass. "transmitterX" would slip through a comparison that stops at the
// expected name's length, "transmit" through one that stops at the given name's length.
INSTANTIATE_TEST_SUITE_P(
    Names, HalOpenWrongName,
    ::testing::Values(WrongName{""}, WrongName{"Transmitter"},
                      WrongName{"transmitter "}, WrongName{"receiver"},
                      WrongName{"transmitterX"}, WrongName{"transmit"},
                      WrongName{"consumerir"}));

TEST_F(HalModule, NullOutIsRefusedAndLogged) {
  NOLU_REQUIRE_ALLOC_TRACKING();
  const uint64_t allocs_before = nolusim::alloc_count();
  EXPECT_EQ(open("transmitter", nullptr), -22);
  // The refusal has to come before the record is allocated, otherwise the count would have moved.
  EXPECT_EQ(nolusim::alloc_count(), allocs_before);
  EXPECT_EQ(nolusim::logs(), (std::vector<LogLine>{{ANDROID_LOG_ERROR, kHalTag,
                                                    "NULL device on open"}}));
}

TEST_F(HalModule, AllocationFailureIsReported) {
  NOLU_REQUIRE_ALLOC_TRACKING();
  auto *const sentinel = reinterpret_cast<hw_device_t *>(uintptr_t{0x5a5a5a50});
  hw_device_t *out = sentinel;
  // Armed directly before the open, so that the module's allocation of the record is the first one
  // to meet the fault.
  nolusim::fail(Call::Alloc, 1);
  const int r = open("transmitter", &out);
  EXPECT_EQ(r, -12);
  EXPECT_EQ(out, sentinel);
  const std::vector<LogLine> logs = nolusim::logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].priority, ANDROID_LOG_ERROR);
  EXPECT_EQ(logs[0].tag, kHalTag);
  EXPECT_FALSE(logs[0].text.empty());
  // The wording of the error is left open; it just must not be the line a successful open logs.
  EXPECT_NE(logs[0].text, "Open Consumer IR HAL\n");
}

struct RangeQuery {
  size_t len;
  int result;
};

void PrintTo(const RangeQuery &q, std::ostream *os) { *os << "len " << q.len; }

class HalCarrierFreqs : public HalModule,
                        public ::testing::WithParamInterface<RangeQuery> {};

TEST_P(HalCarrierFreqs, WritesAtMostTheFirstRow) {
  consumerir_device_t *dev = rig::open_transmitter();
  ASSERT_NE(dev, nullptr);
  // Negative and unequal values tell an untouched row from one that was zeroed or filled with real
  // limits.
  const consumerir_freq_range_t sentinel = {-7, -9};
  // The longest query is 4, so the fifth row lies past every length asked for and catches an
  // overrun.
  consumerir_freq_range_t ranges[5] = {sentinel, sentinel, sentinel, sentinel,
                                       sentinel};
  EXPECT_EQ(dev->get_carrier_freqs(dev, GetParam().len, ranges),
            GetParam().result);
  if (GetParam().len == 0) {
    EXPECT_EQ(ranges[0].min, sentinel.min);
    EXPECT_EQ(ranges[0].max, sentinel.max);
  } else {
    EXPECT_EQ(ranges[0].min, 30000);
    EXPECT_EQ(ranges[0].max, 56000);
  }
  // This holds for longer queries too: with len 4 the call still returns 1 and rows 1 to 3 stay as
  // they were.
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(ranges[i].min, sentinel.min) << "row " << i;
    EXPECT_EQ(ranges[i].max, sentinel.max) << "row " << i;
  }
  EXPECT_EQ(dev->common.close(&dev->common), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, HalCarrierFreqs,
                         ::testing::Values(RangeQuery{0, 0}, RangeQuery{1, 1},
                                           RangeQuery{2, 1}, RangeQuery{4, 1}));

TEST_F(HalModule, TwoOpensAreIndependent) {
  consumerir_device_t *a = rig::open_transmitter();
  consumerir_device_t *b = rig::open_transmitter();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->get_num_carrier_freqs(a), 1);
  EXPECT_EQ(b->get_num_carrier_freqs(b), 1);

  EXPECT_EQ(a->common.close(&a->common), 0);

  // The second record is examined only after the first is closed, so state shared between them and
  // released by that close would show here.
  EXPECT_EQ(b->common.tag, 0x48574454u);
  EXPECT_EQ(b->common.module, hmi());
  EXPECT_EQ(b->get_num_carrier_freqs(b), 1);
  consumerir_freq_range_t range = {0, 0};
  EXPECT_EQ(b->get_carrier_freqs(b, 1, &range), 1);
  EXPECT_EQ(range.min, 30000);
  EXPECT_EQ(range.max, 56000);
  EXPECT_EQ(b->common.close(&b->common), 0);
}

}  // namespace
