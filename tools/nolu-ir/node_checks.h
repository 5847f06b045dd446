// The checks of a board's wiring that probe makes one after another, and
// that send and learn repeat to say why the module failed: the
// configuration as the module reads it, the node it names (there, of the
// right kind, open to this process), and the bus ioctls on it. Each check
// says what it checked and what it found; a fault also says what to do.
#ifndef NOLU_TOOLS_NOLU_IR_NODE_CHECKS_H
#define NOLU_TOOLS_NOLU_IR_NODE_CHECKS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "nolu_chip.h"
#include "nolu_loader.h"
#include "settings.h"

namespace nolu_ir {

// What one check found: a line saying what was checked and what was found
// ("open /dev/spidev1.0: Permission denied — owner system:system mode 0660,
// this process uid 2000"), and for a fault what to do about it.
struct Finding {
  bool fault = false;
  std::string line;
  std::string todo;  // on a fault
};

// The checks in order, each adding its findings; each stops at its first
// fault and returns false then.
class WiringCheck {
 public:
  WiringCheck() = default;
  ~WiringCheck();
  WiringCheck(const WiringCheck &) = delete;
  WiringCheck &operator=(const WiringCheck &) = delete;

  // The configuration file read with the module's own lookup; the
  // settings a probe needs (DEVICE_NAME, a bus, the I2C address, and the
  // chip clock unless clock_needed is false or in SB mode) found.
  bool configuration(const nolu_loader::Module &module,
                     bool clock_needed = true);
  // The node DEVICE_NAME names: there, a character device of the bus's
  // kind (by its major number, or else by what its ioctls accept), which
  // this process may open, then opened as the module opens it.
  bool node();
  // The bus on the open node: on SPI the line settings read back; on I2C
  // the adapter's functionality, the slave address set and a read that the
  // chip acknowledges.
  bool bus();

  const std::vector<Finding> &findings() const { return findings_; }
  // The first fault, or null.
  const Finding *fault() const;
  const Settings &settings() const { return settings_; }
  // The node opened by node(), -1 before; closed with the check.
  int fd() const { return fd_; }
  int protocol() const;  // NOLU_PROTOCOL_* as the module takes it

 private:
  bool found(const std::string &line);
  bool fault(const std::string &line, const std::string &todo);
  bool spi_bus();
  bool i2c_bus();

  std::vector<Finding> findings_;
  Settings settings_;
  bool have_settings_ = false;
  std::string path_;
  std::string what_;  // what stat() found the node to be
  bool kind_by_major_ = false;
  int fd_ = -1;
};

// One register read through the module's exported nolu_read on the node
// open at fd, with the frame the chip's map gives (nolu_chip.h); sb as
// ENABLE_SB 1 has the module shift SPI answers. True with *value (and the
// answer's bytes in *bytes, width of them) when the read went through.
bool read_chip_register(const nolu_loader::Module &module, int fd,
                        uint16_t protocol, bool sb,
                        const nolu_register_read &read, unsigned *value,
                        uint8_t *bytes = nullptr);

// Why the module failed, found as probe finds it: the configuration, the
// node and the bus checked again in this process. The failing check's line
// and what to do ("open /dev/spidev1.0: Permission denied — ...; to do:
// ..."), or "" when every check passes.
std::string failure_cause(const nolu_loader::Module &module);

// "Permission denied" for EACCES: the system's words for an errno.
std::string errno_text(int err);

}  // namespace nolu_ir

#endif
