// 64-bit file offsets and inode numbers on a 32-bit target: without this,
// stat() of a node fails with EOVERFLOW on most file systems.
#define _FILE_OFFSET_BITS 64
#include "node_checks.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace nolu_ir {

namespace {

// Compared with the node's major number in node(). A mismatch alone is no fault there: it only
// makes the bus check word a refused first ioctl as a wrong kind of node.
constexpr unsigned kSpidevMajor = 153;
constexpr unsigned kI2cDevMajor = 89;

// The line settings the module sets before every SPI transfer.
constexpr uint32_t kModuleSpiSpeedHz = 10000000;

// digits is a minimum, zero-padded: hex(0x8, 2) gives "0x08" and hex(0x123, 2) gives "0x123". The
// buffer has room for the 16 digits of a 64-bit long.
std::string hex(unsigned long value, int digits) {
  char text[24];
  snprintf(text, sizeof text, "0x%0*lx", digits, value);
  return text;
}

// An id without an entry in the user database is shown as its number. The name is copied into the
// string at once, since getpwuid may reuse its storage on the next call.
std::string user_name(uid_t uid) {
  const passwd *p = getpwuid(uid);
  return p && p->pw_name ? p->pw_name : std::to_string(uid);
}

std::string group_name(gid_t gid) {
  const group *g = getgrgid(gid);
  return g && g->gr_name ? g->gr_name : std::to_string(gid);
}

std::string ownership(const struct stat &st) {
  char mode[8];
  // The mask keeps the set-id and sticky bits along with the permissions and drops the file type,
  // so a node open to owner and group reads "0660".
  snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + user_name(st.st_uid) + ":" + group_name(st.st_gid) +
         " mode " + mode;
}

std::string kind_of(const struct stat &st) {
  // st_rdev is the device the node stands for; st_dev would be the file system that holds the
  // node.
  const std::string numbers = std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev));
  if (S_ISCHR(st.st_mode)) return "character device " + numbers;
  if (S_ISBLK(st.st_mode)) return "block device " + numbers;
  if (S_ISREG(st.st_mode)) return "regular file";
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISFIFO(st.st_mode)) return "FIFO";
  if (S_ISSOCK(st.st_mode)) return "socket";
  return "file of an unknown kind";
}

// Whether the mode bits let this process read and write the node, by the
// kernel's rule: owner bits for the owner, group bits for a member of the
// group, the others' bits otherwise; root may.
bool mode_allows(const struct stat &st) {
  const uid_t uid = geteuid();
  if (uid == 0) return true;
  mode_t bits;
  // The first class that fits decides alone, even if a later one would grant more: with mode 0460
  // the owner gets 4 and is refused, though a member of the group would get 6.
  if (uid == st.st_uid) {
    bits = (st.st_mode >> 6) & 07;
  } else {
    // The effective group is tested on its own because getgroups need not include it. If getgroups
    // fails, n is -1 and the loop does not run.
    bool member = getegid() == st.st_gid;
    gid_t groups[256];
    const int n = getgroups(256, groups);
    for (int i = 0; i < n && !member; ++i) member = groups[i] == st.st_gid;
    bits = member ? (st.st_mode >> 3) & 07 : st.st_mode & 07;
  }
  // Both bits are required because the node is opened for reading and writing; 04 or 02 alone does
  // not do.
  return (bits & 06) == 06;
}

// Every other value counts as SPI in the checks, including the negative one that stands for a
// PROTOCOL that was not found.
bool is_i2c(const Settings &s) { return s.protocol == NOLU_PROTOCOL_I2C; }

const char *bus_kind(const Settings &s) {
  return is_i2c(s) ? "an i2c-dev" : "a spidev";
}

std::string expected_node(const Settings &s) {
  return is_i2c(s) ? "an i2c-dev node (/dev/i2c-N, a character device of "
                     "major 89)"
                   : "a spidev node (/dev/spidevB.C, a character device of "
                     "major 153)";
}

// What to do about a node that is not there.
std::string missing_node_todo(const Settings &s, const std::string &path) {
  // Tested before the bus advice, because with a blank in the path the node may well exist under
  // the name the user meant, and loading a driver would not help.
  if (path.find_first_of(" \t") != std::string::npos)
    return "DEVICE_NAME holds a blank, which the module keeps in the path: "
           "write \"DEVICE_NAME=" +
           std::string(is_i2c(s) ? "/dev/i2c-N" : "/dev/spidevB.C") +
           "\" with nothing around the path";
  if (is_i2c(s))
    return "the kernel made no such node: load i2c-dev (modprobe i2c-dev), "
           "check the bus number (ls /dev/i2c-*) and set DEVICE_NAME to it";
  return "the kernel made no such node: bind spidev to the chip in the "
         "device tree (or write spidev to driver_override in "
         "/sys/bus/spi/devices/spiB.C/), check the name (ls /dev/spidev*) "
         "and set DEVICE_NAME to it; on a device, ueventd makes the node";
}

}  // namespace

// Callers pass a saved errno, or call this first, since building a message can itself change
// errno.
std::string errno_text(int err) { return strerror(err); }

// The descriptor opened by node() stays open for bus() and is released only here.
WiringCheck::~WiringCheck() {
  if (fd_ >= 0) close(fd_);
}

// A PROTOCOL that was not found counts as SPI. Otherwise the cast keeps the low 16 bits, so 65538
// would come out as 2.
int WiringCheck::protocol() const {
  return settings_.protocol < 0 ? NOLU_PROTOCOL_SPI
                                : static_cast<uint16_t>(settings_.protocol);
}

// Findings are kept in the order of the checks, so the first fault is the one nearest the root: a
// bad configuration comes ahead of the node it names. The pointer leads into findings_ and must
// not outlive this object.
const Finding *WiringCheck::fault() const {
  for (const Finding &f : findings_)
    if (f.fault) return &f;
  return nullptr;
}

// The fixed results of these two helpers let a check record a line and end in one statement: a
// note gives true, a fault gives false.
bool WiringCheck::found(const std::string &line) {
  findings_.push_back({false, line, ""});
  return true;
}

bool WiringCheck::fault(const std::string &line, const std::string &todo) {
  findings_.push_back({true, line, todo});
  return false;
}

// First of the three steps: it fills settings_ and path_, which node() and bus() work from. It
// stops at the first fault, and its tests go from the file as a whole to single keys, so the
// advice given is what has to be mended first.
bool WiringCheck::configuration(const nolu_loader::Module &module,
                                bool clock_needed) {
  const std::string file = NOLU_IR_CONFIG_PATH;
  // The function pointer is null when the module lacks the export, so it has to be tested before
  // read_settings makes use of the module.
  if (!module.read_config_file)
    return fault("configuration " + file +
                     ": cannot be read, the module does not export "
                     "read_config_file",
                 "load a module built from this tree (--hal PATH)");
  std::string error;
  if (!read_settings(module, &settings_, &error))
    return fault("configuration " + file + ": " + error,
                 "install the configuration file at " + file +
                     " (PRODUCT_COPY_FILES on a device): without it every "
                     "connection fails");
  // Set before the single keys are judged, so a caller that goes on after a fault in one of them
  // can still have the node checked.
  have_settings_ = true;
  path_ = settings_.device;
  found("configuration " + file + ": read with the module's own lookup");
  const Settings &s = settings_;
  if (!s.device_found)
    return fault("DEVICE_NAME: not found, so the module opens no node",
                 "give DEVICE_NAME=/dev/... on the line after SYSTEM_CLK: the "
                 "module looks the keys up in one pass, in the order "
                 "SYSTEM_CLK, DEVICE_NAME, I2C_DEVICE_ADDRESS, PROTOCOL, "
                 "POWER_MANAGEMENT, PAYLOAD_LENGTH, SELF_LEARNING, ENABLE_SB, "
                 "and a line with '#' ends a lookup");
  if (s.protocol == NOLU_PROTOCOL_NONE)
    return fault("PROTOCOL: 3 (no bus), so the module never reaches a chip",
                 "set PROTOCOL=1 for a chip on SPI or PROTOCOL=2 for one on "
                 "I2C");
  // A negative address means the key was not found. It matters for I2C alone, so an SPI
  // configuration passes without one.
  if (is_i2c(s) && s.i2c_addr < 0)
    return fault("I2C_DEVICE_ADDRESS: not found, so the module addresses 0x00",
                 "set I2C_DEVICE_ADDRESS to the chip's 7-bit address in "
                 "hexadecimal (I2C_DEVICE_ADDRESS=48) after DEVICE_NAME");
  // Only asked when the caller needs a carrier, and waived when enable_sb is 1. A negative clock
  // means the key was not found, and 0 was read as such; the message tells the two apart.
  if (clock_needed && s.system_clk <= 0 && s.enable_sb != 1)
    return fault("SYSTEM_CLK: " +
                     std::string(s.system_clk < 0 ? "not found" : "0") +
                     ", so the chip clock is 0 and no carrier can be "
                     "programmed",
                 "set SYSTEM_CLK to the chip's clock in Hz on the first line "
                 "(SYSTEM_CLK=12000000)");
  return true;
}

// Second step: stat, access and open in turn. Only a failing stat or open is a fault; the device
// number and the access answer are recorded as notes, because the open and the ioctls after it
// settle the matter.
bool WiringCheck::node() {
  if (!have_settings_) return false;
  const Settings &s = settings_;
  struct stat st;
  if (stat(path_.c_str(), &st) != 0) {
    // Saved before the message is built, since the calls that build it may overwrite errno.
    const int err = errno;
    return fault("node " + path_ + ": " + errno_text(err),
                 err == ENOENT ? missing_node_todo(s, path_)
                 : err == EACCES
                     ? "a directory on the way to the node is closed to this "
                       "process (uid " +
                           std::to_string(geteuid()) +
                           "): run it as a user that may reach the node"
                     : "DEVICE_NAME must name " + expected_node(s));
  }
  // stat follows symbolic links, so a link to the node is judged by the device it leads to.
  const unsigned want = is_i2c(s) ? kI2cDevMajor : kSpidevMajor;
  kind_by_major_ = S_ISCHR(st.st_mode) && major(st.st_rdev) == want;
  what_ = kind_of(st);
  if (kind_by_major_)
    found("node " + path_ + ": " + what_ + " (" +
          (is_i2c(s) ? "i2c-dev" : "spidev") + "), " + ownership(st));
  else
    found("node " + path_ + ": " + what_ + ", " + ownership(st) + "; not " +
          expected_node(s) + ", so its ioctls will tell what it is");

  const std::string who = "this process uid " + std::to_string(geteuid());
  // access answers for the real uid, while open goes by the effective one. The two can differ,
  // which is why a refusal here is noted and does not end the check.
  const int allowed = access(path_.c_str(), R_OK | W_OK);
  const int access_err = errno;
  found("access " + path_ + ": " +
        (allowed == 0 ? "reading and writing allowed"
                      : errno_text(access_err)) +
        " — " + ownership(st) + ", " + who);

  // O_RDWR asks for the same access as the module does, so a node that can only be read fails here
  // too. O_CLOEXEC keeps the descriptor out of programs this process may start.
  fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    const int err = errno;
    std::string todo;
    // When the mode bits would let this process in and open still refuses, the cause lies outside
    // them, so the advice turns from ownership to the security policy.
    if (err == EACCES || err == EPERM)
      todo = mode_allows(st)
                 ? "the mode lets this uid in, so a security policy refuses "
                   "it: on a device, label the node in file_contexts and "
                   "allow the caller's domain to open it (logcat or dmesg "
                   "shows the \"avc: denied\" line)"
                 : "run as the node's owner or a member of its group (adb "
                   "root on a userdebug build), or give the node to the "
                   "chip's user with a ueventd.rc line such as \"" +
                       path_ + " 0660 system system\"";
    else if (err == ENXIO || err == ENODEV)
      todo = "the node is there but no driver serves it: check that " +
             std::string(is_i2c(s) ? "the I2C adapter" : "spidev") +
             " is bound to it";
    else if (err == EISDIR)
      todo = "DEVICE_NAME must name " + expected_node(s);
    else
      todo = "DEVICE_NAME must name " + expected_node(s) +
             " that this process can open";
    return fault("open " + path_ + ": " + errno_text(err) + " — " +
                     ownership(st) + ", " + who,
                 todo);
  }
  found("open " + path_ + ": opened for reading and writing, as the module "
        "opens it");
  return true;
}

// Third step, of use only after node() has opened the descriptor. Without one it returns false and
// records no finding.
bool WiringCheck::bus() {
  if (fd_ < 0) return false;
  return is_i2c(settings_) ? i2c_bus() : spi_bus();
}

// Uses only the reading ioctls, so the line settings stay as they were. The values found are shown
// beside those the module sets and are not judged, since the module sets its own before each
// transfer.
bool WiringCheck::spi_bus() {
  const std::string on = " on " + path_ + ": ";
  uint8_t mode = 0;
  if (ioctl(fd_, SPI_IOC_RD_MODE, &mode) != 0) {
    const std::string err = errno_text(errno);  // before anything else runs
    // With a foreign major number as well, the refusal most likely means the wrong kind of node,
    // so the advice goes to DEVICE_NAME and PROTOCOL. With the right major the driver itself is at
    // fault.
    if (!kind_by_major_)
      return fault("node " + path_ + ": " + what_ + ", not " +
                       bus_kind(settings_) + ": SPI_IOC_RD_MODE: " + err,
                   "DEVICE_NAME must name " + expected_node(settings_) +
                       ", and PROTOCOL the chip's bus (1 SPI, 2 I2C)");
    return fault("SPI_IOC_RD_MODE" + on + err,
                 "the spidev driver refuses its own request: check the "
                 "kernel's spidev and the SPI controller in dmesg");
  }
  // The low two bits are the SPI clock mode, 0 to 3, and 0x08 is the LSB-first flag: a mode byte
  // of 0x0b is shown as "mode 3, LSB first".
  found("SPI_IOC_RD_MODE" + on + "mode " + std::to_string(mode & 0x03) +
        (mode & 0x08 ? ", LSB first" : "") +
        (kind_by_major_ ? "" : "; it answers as a spidev does") +
        " (the module sets mode 0, MSB first, before each transfer)");
  uint8_t bits = 0;
  if (ioctl(fd_, SPI_IOC_RD_BITS_PER_WORD, &bits) != 0) {
    const int err = errno;
    return fault("SPI_IOC_RD_BITS_PER_WORD" + on + errno_text(err),
                 "check the kernel's spidev and the SPI controller in dmesg");
  }
  found("SPI_IOC_RD_BITS_PER_WORD" + on + std::to_string(bits) +
        " bits per word (the module sets 8)");
  uint32_t speed = 0;
  if (ioctl(fd_, SPI_IOC_RD_MAX_SPEED_HZ, &speed) != 0) {
    const int err = errno;
    return fault("SPI_IOC_RD_MAX_SPEED_HZ" + on + errno_text(err),
                 "check the kernel's spidev and the SPI controller in dmesg");
  }
  found("SPI_IOC_RD_MAX_SPEED_HZ" + on + std::to_string(speed) +
        " Hz (the module sets " + std::to_string(kModuleSpiSpeedHz) + ")");
  return true;
}

// Goes from the adapter to the address to the chip, so each fault can blame one layer. Unlike the
// SPI check it sends traffic: a register address is written and two bytes are read back.
bool WiringCheck::i2c_bus() {
  const std::string on = " on " + path_ + ": ";
  // I2C_FUNCS writes an unsigned long through the pointer; a narrower variable would be overrun on
  // a 64-bit system.
  unsigned long funcs = 0;
  if (ioctl(fd_, I2C_FUNCS, &funcs) != 0) {
    const std::string err = errno_text(errno);
    if (!kind_by_major_)
      return fault("node " + path_ + ": " + what_ + ", not " +
                       bus_kind(settings_) + ": I2C_FUNCS: " + err,
                   "DEVICE_NAME must name " + expected_node(settings_) +
                       ", and PROTOCOL the chip's bus (1 SPI, 2 I2C)");
    return fault("I2C_FUNCS" + on + err,
                 "check the kernel's i2c-dev and the adapter in dmesg");
  }
  // An adapter limited to SMBus commands can have a working node and still lack this bit, and
  // plain read and write on the node would then fail.
  if (!(funcs & I2C_FUNC_I2C))
    return fault("I2C_FUNCS" + on + hex(funcs, 8) +
                     ": the adapter does no plain I2C transfers "
                     "(I2C_FUNC_I2C), which the module's write and read are",
                 "put the chip on an adapter that does plain I2C transfers");
  found("I2C_FUNCS" + on + hex(funcs, 8) + ", plain I2C transfers" +
        (kind_by_major_ ? "" : "; it answers as an i2c-dev does"));

  const long address = settings_.i2c_addr;
  const std::string slave = "I2C_SLAVE " + hex(static_cast<unsigned long>(address), 2);
  // I2C_SLAVE only selects the address for later transfers and puts nothing on the bus, so success
  // does not show that a chip is there.
  if (ioctl(fd_, I2C_SLAVE, static_cast<unsigned long>(address)) != 0) {
    const int err = errno;
    std::string todo;
    // The kernel names an I2C device by bus and four-digit address. substr(2) drops the "0x", so
    // 0x48 gives the pattern *-0048.
    if (err == EBUSY)
      todo = "a kernel driver owns address " + hex(address, 2) +
             ": unbind it (/sys/bus/i2c/devices/*-00" + hex(address, 2).substr(2) +
             "/driver/unbind) or take it out of the device tree; the module "
             "does not force an address";
    else if (err == EINVAL)
      todo = hex(address, 2) +
             " is no 7-bit address: give I2C_DEVICE_ADDRESS in hexadecimal, "
             "03 to 77 (I2C_DEVICE_ADDRESS=48)";
    else
      todo = "check the kernel's i2c-dev and the adapter in dmesg";
    return fault(slave + on + errno_text(err), todo);
  }
  found(slave + on + "set");

  // The chip's own register read is the safe probe: the address of the
  // system clock written, two bytes read. Nothing acknowledging it fails
  // with ENXIO or EREMOTEIO.
  uint8_t frame[NOLU_I2C_HEADER] = {};
  // h is the length of the header that was put into frame, and exactly that many bytes are
  // written.
  const int h = nolu_put_header(frame, NOLU_CMD_READ, NOLU_REG_SYSTEM_FREQ,
                                NOLU_PROTOCOL_I2C);
  uint8_t answer[2];
  const std::string at = "I2C read of SYSTEM_FREQ at " + hex(address, 2) + on;
  const ssize_t w = write(fd_, frame, static_cast<size_t>(h));
  // Saved at once, because the read that follows may change errno.
  const int werr = errno;
  // The read is tried only after the whole header went out; without it the chip would not have
  // been told which register to answer with.
  const ssize_t r = w == h ? read(fd_, answer, sizeof answer) : -1;
  const int rerr = w == h ? errno : werr;
  if (w != h || r != static_cast<ssize_t>(sizeof answer)) {
    // A read that ends early sets no errno, so EIO stands in for it. If one byte arrives of the
    // two, r is 1, the text says "short transfer (1 bytes)" and the advice is to look at the
    // adapter.
    const int err = (w < 0 || r < 0) ? rerr : EIO;
    std::string todo;
    if (err == ENXIO || err == EREMOTEIO)
      todo = "nothing acknowledges " + hex(address, 2) +
             ": check I2C_DEVICE_ADDRESS against the chip's address "
             "(i2cdetect shows who answers), and the chip's power, reset and "
             "wiring";
    else if (err == ETIMEDOUT)
      todo = "the bus is stuck (SDA or SCL held low): check the pull-ups and "
             "the chip's reset";
    else if (err == EAGAIN)
      todo = "arbitration was lost: another master drives the bus";
    else
      todo = "check the adapter in dmesg";
    return fault(at + (w < 0 || r < 0 ? errno_text(err)
                                      : "short transfer (" +
                                            std::to_string(w == h ? r : w) +
                                            " bytes)"),
                 todo);
  }
  found(at + "acknowledged");
  return true;
}

// Reads one register through the module's own nolu_read, so the transfer is made the way the
// module makes it. The entry in read supplies the address, the lengths and where the answer
// starts. On false, *value and bytes are left untouched. bytes may be null; otherwise it needs
// room for read.width bytes.
bool read_chip_register(const nolu_loader::Module &module, int fd,
                        uint16_t protocol, bool sb,
                        const nolu_register_read &read, unsigned *value,
                        uint8_t *bytes) {
  uint8_t buf[NOLU_READ_BUFFER] = {};
  nolu_put_header(buf, NOLU_CMD_READ, read.address, protocol);
  // The export may be absent, so the pointer is tested before the call; a missing function and a
  // failed transfer look the same to the caller.
  if (!module.nolu_read ||
      module.nolu_read(fd, buf, nolu_read_length(&read, protocol, sb),
                       read.rlen, protocol) != 0)
    return false;
  // The answer lands in the same buffer as the request, at an offset that the register's entry
  // gives.
  const uint8_t *answer = buf + read.answer_at;
  *value = read.width == 2 ? nolu_le16(answer) : answer[0];
  // Copies the answer as it arrived, before any byte order is applied, for callers that show raw
  // data.
  if (bytes) memcpy(bytes, answer, static_cast<size_t>(read.width));
  return true;
}

// Runs the three steps on a check of its own, which opens the node anew and closes it on return.
// The && chain stops at the first step that fails, since each needs what the one before it set up.
// An empty string means that no fault was found, and the caller then falls back on the meaning of
// the result code.
std::string failure_cause(const nolu_loader::Module &module) {
  WiringCheck check;
  if (check.configuration(module) && check.node() && check.bus()) return "";
  const Finding *f = check.fault();
  return f ? f->line + "; to do: " + f->todo : "";
}

}  // namespace nolu_ir
