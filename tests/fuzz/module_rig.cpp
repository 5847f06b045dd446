#include "module_rig.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <stdarg.h>
#include <string.h>

#include <map>

#include "../support/config_text.h"
#include "nolu_chip.h"

namespace fuzz {

nolu_loader::Module &module() {
  // Held by a pointer that is not deleted, so no destructor runs at exit while the device still
  // depends on the module.
  static nolu_loader::Module *loaded = [] {
    auto *m = new nolu_loader::Module;
    std::string error;
    if (!nolu_loader::load(NOLU_FUZZ_MODULE, m, &error))
      broken("the module loads", error);
    return m;
  }();
  return *loaded;
}

consumerir_device_t *transmitter() {
  static consumerir_device_t *device = [] {
    consumerir_device_t *d = nullptr;
    check(nolu_loader::open_transmitter(module(), &d) == 0 && d != nullptr,
          "the transmitter opens", NOLU_FUZZ_MODULE);
    return d;
  }();
  return device;
}

namespace {

bool g_confined = false;

// The path is compared as text, so another spelling of a node's path counts as foreign. A null
// path is no node either, and strcmp must not see it.
bool is_node(const char *path) {
  return path != nullptr &&
         (strcmp(path, kSpiNode) == 0 || strcmp(path, kI2cNode) == 0);
}

// An open of path while confined to the nodes: refused with ENOENT.
bool refused(const char *path) {
  if (!g_confined || is_node(path)) return false;
  errno = ENOENT;
  return true;
}

template <typename Fn>
Fn next(const char *name) {
  // RTLD_NEXT finds the definition after this one in search order; a plain lookup by name could
  // return the wrapper itself and recurse without end.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

mode_t mode_of(int flags, va_list ap) {
  // A variadic argument arrives promoted, so a mode_t narrower than int has to be read as int and
  // cast back.
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int))
                                         : 0;
}

}  // namespace

void confine_opens(bool on) { g_confined = on; }

}  // namespace fuzz

// open() and its variants, in front of the stand-in's: refused for every
// path but a node's while confined, passed on otherwise. PARAMS is the
// variant's parameter list, ARGS what it passes on.
#define FUZZ_OPEN(name, params, args)                                  \
  extern "C" int name params {                                         \
    va_list ap;                                                        \
    va_start(ap, flags);                                               \
    const mode_t mode = fuzz::mode_of(flags, ap);                      \
    va_end(ap);                                                        \
    if (fuzz::refused(path)) return -1;                                \
    static const auto real = fuzz::next<int (*) params>(#name);        \
    return real args;                                                  \
  }
// A caller is bound to the symbol it was built against, so each variant needs its own wrapper: one
// left out would let its callers past the confinement.
FUZZ_OPEN(open, (const char *path, int flags, ...), (path, flags, mode))
FUZZ_OPEN(open64, (const char *path, int flags, ...), (path, flags, mode))
FUZZ_OPEN(openat, (int dirfd, const char *path, int flags, ...),
          (dirfd, path, flags, mode))
FUZZ_OPEN(openat64, (int dirfd, const char *path, int flags, ...),
          (dirfd, path, flags, mode))
#define FUZZ_OPEN_2(name)                                              \
  extern "C" int name(const char *path, int flags) {                  \
    if (fuzz::refused(path)) return -1;                                \
    static const auto real = fuzz::next<int (*)(const char *, int)>(#name); \
    return real(path, flags);                                          \
  }
FUZZ_OPEN_2(__open_2)
#if defined(__GLIBC__)
// glibc's fortified open64.
FUZZ_OPEN_2(__open64_2)
#endif

namespace fuzz {

std::string config_text(const Setup &setup) {
  const bool spi = setup.bus == nolusim::Bus::Spi;
  support::ConfigText config;
  config.system_clk = std::to_string(kClockHz);
  config.device_name = spi ? kSpiNode : kI2cNode;
  // PROTOCOL has to agree with the node named above it: 1 goes with SPI, 2 with I2C.
  config.protocol = spi ? "1" : "2";
  config.power_management = setup.power ? "1" : "0";
  config.payload_length = std::to_string(setup.payload);
  config.enable_sb = setup.sb ? "1" : "0";
  return config.text();
}

nolusim::Chip &set_up(const Setup &setup) {
  nolusim::reset();
  nolusim::set_config(config_text(setup));
  const bool spi = setup.bus == nolusim::Bus::Spi;
  nolusim::Chip &chip = nolusim::add_node(spi ? kSpiNode : kI2cNode, setup.bus);
  // The chip counts in kHz, the configuration in Hz: 12000000 becomes 12000. Both must describe
  // the same clock, or the carrier and timings the module programs would be read back wrongly.
  chip.system_freq_khz = kClockHz / 1000;
  chip.sb_mode = setup.sb;
  return chip;
}

uint32_t transfer_limit(const Setup &setup) {
  if (setup.bus == nolusim::Bus::Spi && setup.payload > nolusim::kSpidevBufsiz)
    return nolusim::kSpidevBufsiz;
  return setup.payload;
}

void take_path(Input &in, uint8_t path, unsigned shift,
               const uint32_t *payloads, size_t count, Setup *setup) {
  setup->bus = path & 1 ? nolusim::Bus::I2c : nolusim::Bus::Spi;
  setup->sb = path & 2;
  // One choice more than the list has, the extra one meaning "read it from the input". With count
  // 3, shift 2 and path 14, the bus is SPI, SB is on, and 14 >> 2 = 3 is past the list, so u16()
  // supplies the length.
  const size_t payload = (path >> shift) % (count + 1);
  setup->payload = payload < count ? payloads[payload] : in.u16();
}

bool upload_fits(const Setup &setup, int length) {
  const uint32_t h = header_length(setup.bus);
  // Each entry takes two bytes: 10 entries on I2C make 2 + 20 = 22. A negative length counts as 0
  // here, so the cast cannot turn it into a huge total.
  const uint32_t total = h + 2u * static_cast<uint32_t>(length > 0 ? length : 0);
  const uint32_t limit = transfer_limit(setup);
  // Without entries there is nothing to upload in chunks.
  if (limit >= total || length <= 0) return true;
  const uint32_t sb_offset = NOLU_REG_SB_CONTROL - NOLU_REG_DATA_BUFFER;
  // At h + 1 every chunk carries a single data byte, so the data must end before the SB control
  // register's offset is reached.
  return limit > h + 1 || (limit == h + 1 && total <= h + sb_offset);
}

bool writes_data_buffer(const nolusim::Frame &frame, nolusim::Bus bus) {
  if (frame.kind != nolusim::Frame::SpiWrite &&
      frame.kind != nolusim::Frame::I2cWrite)
    return false;
  const size_t h = header_length(bus);
  if (frame.out.size() <= h) return false;
  if (bus == nolusim::Bus::Spi && frame.out[0] != NOLU_CMD_WRITE) return false;
  // The register address is the header's last two bytes, high byte first: bytes 1 and 2 on SPI,
  // after the command, and 0 and 1 on I2C.
  const uint16_t address =
      static_cast<uint16_t>(frame.out[h - 2] << 8 | frame.out[h - 1]);
  return address >= NOLU_REG_DATA_BUFFER &&
         address < NOLU_REG_DATA_BUFFER + NOLU_DATA_BUFFER_SIZE &&
         !(address == NOLU_REG_SB_CONTROL && frame.out.size() == h + 1);
}

void check_bus() {
  // The last transfer on each node's descriptor before the one at hand.
  std::map<int, const nolusim::Event *> last;
  for (const nolusim::Event &e : nolusim::events()) {
    if (!e.on_node) continue;
    if (e.kind == nolusim::EventKind::Ioctl &&
        e.request == SPI_IOC_MESSAGE(1)) {
      check(e.transfer.len <= nolusim::kSpidevBufsiz,
            "no SPI message exceeds 4096 bytes",
            std::to_string(e.transfer.len) + " bytes");
      last[e.fd] = &e;
    } else if (e.kind == nolusim::EventKind::Write) {
      last[e.fd] = &e;
    } else if (e.kind == nolusim::EventKind::Read) {
      // The write must be the transfer just before this one on the same descriptor. A descriptor
      // not seen yet yields null, and a second read in a row finds the first read here; both fail
      // the check.
      const nolusim::Event *request = last[e.fd];
      check(request != nullptr && request->kind == nolusim::EventKind::Write &&
                request->out.size() == 2,
            "every I2C read request is the register address alone",
            request == nullptr ? "a read with no request before it"
                               : "request " + nolusim::hex(request->out));
      last[e.fd] = &e;
    }
  }
}

void check_closed(const std::string &after) {
  check(nolusim::open_node_count() == 0, "no node is left open", after);
  int streams = 0;
  for (const nolusim::Event &e : nolusim::events()) {
    // Only opens that succeeded are counted, as a failed one leaves no stream to close.
    if (e.kind == nolusim::EventKind::ConfigOpen && e.result == 0) ++streams;
    if (e.kind == nolusim::EventKind::ConfigClose) --streams;
  }
  check(streams == 0, "every configuration stream is closed", after);
}

int64_t ticks_of(int carrier_hz, int duration_us) {
  // Truncating the factor can tip an exact half downwards: 250 us at 38000 Hz is 9.5 cycles, but
  // the product falls just short of that and gives 9.
  const int64_t factor = static_cast<int64_t>(
      (static_cast<uint64_t>(static_cast<uint32_t>(carrier_hz)) << 32) /
      1000000u);
  // Multiplied as unsigned, so that an extreme duration wraps instead of overflowing a signed
  // type, which is undefined.
  const int64_t product = static_cast<int64_t>(
      static_cast<uint64_t>(factor) *
      static_cast<uint64_t>(static_cast<int64_t>(duration_us)));
  return (product >> 32) + ((product >> 31) & 1);
}

std::vector<uint64_t> sleeps() {
  std::vector<uint64_t> out;
  for (const nolusim::Event &e : nolusim::events())
    if (e.kind == nolusim::EventKind::Sleep) out.push_back(e.value);
  return out;
}

std::string difference(const std::vector<uint32_t> &want,
                       const std::vector<uint32_t> &got, const char *want_name,
                       const char *got_name) {
  for (size_t i = 0; i < want.size() && i < got.size(); ++i)
    if (want[i] != got[i])
      return "entry " + std::to_string(i) + ": " + want_name + " " +
             std::to_string(want[i]) + ", " + got_name + " " +
             std::to_string(got[i]);
  // Reached when the common part agrees, even if the lists are equal, so callers compare first.
  // Two values against three give "2 entries asked, 3 emitted".
  return std::to_string(want.size()) + " entries " + want_name + ", " +
         std::to_string(got.size()) + " " + got_name;
}

}  // namespace fuzz

#ifdef NOLU_FUZZ_SHARED_SANITIZER
// libFuzzer's C++ library comes first among the libraries the program
// loads, before the sanitizer's shared runtime that the module and the
// stand-in link: the runtime is told not to refuse that order.
extern "C" const char *__asan_default_options() {
  return "verify_asan_link_order=0";
}

// The stand-in serves every sleep of the process, and after its reset
// returns each at once: libFuzzer's memory watch, a thread that sleeps a
// second at a time, would spin and put its sleeps among the module's.
// It is turned off (the last of a flag given counts) and a single
// allocation of 2 GiB taken as the fault instead.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  // Static, because libFuzzer goes on reading the arguments after this function returns.
  static std::vector<char *> args;
  static char no_rss_thread[] = "-rss_limit_mb=0";
  static char malloc_limit[] = "-malloc_limit_mb=2048";
  args.assign(*argv, *argv + *argc);
  args.push_back(no_rss_thread);
  args.push_back(malloc_limit);
  *argc = static_cast<int>(args.size());
  // Added after the count is taken: three arguments become argc 5, with argv[5] the null that ends
  // the list.
  args.push_back(nullptr);
  *argv = args.data();
  return 0;
}
#endif
