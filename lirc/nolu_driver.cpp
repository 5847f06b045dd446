// nolu.so: the lircd driver "nolu". lircd sends through the module's
// transmitter and receives the codes its learning sessions learn
// (receiver.h); the module, consumerir.default.so, is loaded as the
// platform loads it (platform/loader) and used only through what it
// exports.
//
// lircd's device string (--device, "device" in lirc_options.conf) names
// the module; "auto" or nothing looks where the platform looks, then where
// this build installs it. The driver options (--driver-options,
// "driver-options"):
//   module:PATH   the module, in place of the device string's
//   config:FILE   the module reads FILE as its configuration file
//                 (served_config.h)
// A refused option is said and makes every init fail, so that the chip is
// never driven with other settings than those asked for.
#include <errno.h>
#include <fcntl.h>
#include <lirc_driver.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "nolu_loader.h"
#include "nolu_results.h"
#include "receiver.h"
#include "served_config.h"

static const logchannel_t logchannel = LOG_DRIVER;

namespace {

// lircd keeps an option's value in 64 bytes: a value that fills them may
// have been cut.
constexpr size_t kOptionValueRoom = sizeof(option_t{}.value) - 1;

struct Plugin {
  std::string device_module;  // named by the device string
  std::string option_module;  // named by the option, which comes first
  // A driver option refused: the driver is not initialised with settings
  // other than those asked for.
  std::string option_error;
  nolu_loader::Module module;
  bool loaded = false;
  consumerir_device_t *transmitter = nullptr;
  nolu_lirc::Receiver receiver;
  std::mutex log_mutex;  // the receiving thread logs too
};

Plugin &plugin() {
  static Plugin *p = new Plugin;  // lives as long as lircd
  return *p;
}

void say(const std::string &message) {
  std::lock_guard<std::mutex> lock(plugin().log_mutex);
  log_error("nolu: %s", message.c_str());
}

void note(const std::string &message) {
  std::lock_guard<std::mutex> lock(plugin().log_mutex);
  log_notice("nolu: %s", message.c_str());
}

bool is_auto(const char *device) {
  return device == nullptr || *device == '\0' || strcmp(device, "auto") == 0;
}

std::vector<std::string> default_module_paths() {
  std::vector<std::string> paths = nolu_loader::platform_paths();
#ifdef NOLU_LIRC_INSTALLED_MODULE
  paths.push_back(NOLU_LIRC_INSTALLED_MODULE);
#endif
#ifdef NOLU_LIRC_BUILD_MODULE
  paths.push_back(NOLU_LIRC_BUILD_MODULE);
#endif
  return paths;
}

bool load_module() {
  Plugin &p = plugin();
  if (p.loaded) return true;
  std::string path =
      !p.option_module.empty() ? p.option_module : p.device_module;
  if (path.empty()) {
    std::string looked;
    path = nolu_loader::first_existing(default_module_paths(), &looked);
    if (path.empty()) {
      say("no module consumerir.default.so at " + looked +
          ": name it with --device=PATH or the driver option module:PATH");
      return false;
    }
  }
  std::string error;
  if (!nolu_loader::load(path, &p.module, &error)) {
    say(error);
    return false;
  }
  const std::vector<std::string> missing = nolu_loader::missing_symbols(p.module);
  if (!missing.empty()) {
    std::string names;
    for (const std::string &name : missing)
      names += (names.empty() ? "" : ", ") + name;
    say(path + " is not this chip's module: it lacks " + names);
    return false;
  }
  p.loaded = true;
  note("module " + path);
  return true;
}

// Why the module could not open its connection (its result -1), found as
// it would: the configuration file, the node it names, the node opened.
// "" when all of that works now.
std::string connection_cause() {
  const nolu_loader::Module &m = plugin().module;
  FILE *config = fopen(NOLU_IR_CONFIG_PATH, "re");
  if (config == nullptr)
    return std::string("the configuration file " NOLU_IR_CONFIG_PATH ": ") +
           strerror(errno);
  char node[512] = "DEVICE_NAME";
  const int found = m.read_config_file(config, node);
  fclose(config);
  if (found != 0 || node[0] == '\0')
    return "the configuration file " NOLU_IR_CONFIG_PATH
           " has no DEVICE_NAME";
  const int fd = open(node, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return std::string("open ") + node + ": " + strerror(errno) +
           "; to do: check DEVICE_NAME in the configuration, and that the "
           "node is there and this user may read and write it";
  close(fd);
  return "";
}

// A result of the module's, said with its cause where one is found.
std::string failure(const char *function, int result,
                    const std::string &meaning) {
  std::string text = std::string(function) + " returned " +
                     std::to_string(result) + ": ";
  const std::string cause = result == -1 ? connection_cause() : "";
  return text + (cause.empty() ? meaning : cause);
}

int nolu_open(const char *device) {
  plugin().device_module = is_auto(device) ? "" : device;
  return default_open(device);
}

int nolu_deinit();

int nolu_init() {
  Plugin &p = plugin();
  nolu_deinit();
  if (!p.option_error.empty()) {
    say("not initialised: " + p.option_error);
    return 0;
  }
  if (!load_module()) return 0;
  const int opened = nolu_loader::open_transmitter(p.module, &p.transmitter);
  if (opened != 0) {
    p.transmitter = nullptr;
    say("the module's transmitter device could not be opened: open returned " +
        std::to_string(opened));
    return 0;
  }
  const int fd = p.receiver.start(p.module, say, [](const char *function,
                                                   int result) {
    return failure(function, result, "a failure of the chip or its bus");
  });
  if (fd < 0) {
    p.transmitter->common.close(&p.transmitter->common);
    p.transmitter = nullptr;
    return 0;
  }
  drv.fd = fd;
  return 1;
}

int nolu_deinit() {
  Plugin &p = plugin();
  p.receiver.stop();
  if (p.transmitter != nullptr) {
    p.transmitter->common.close(&p.transmitter->common);
    p.transmitter = nullptr;
  }
  drv.fd = -1;
  return 1;
}

int nolu_close() {
  nolu_deinit();
  return 0;
}

int nolu_send(struct ir_remote *remote, struct ir_ncode *code) {
  Plugin &p = plugin();
  if (p.transmitter == nullptr) {
    say("cannot send: the driver is not initialised");
    return 0;
  }
  if (!send_buffer_put(remote, code)) {
    say(std::string("cannot render ") + remote->name + " " + code->name +
        " for sending");
    return 0;
  }
  const int length = send_buffer_length();
  const lirc_t *data = send_buffer_data();
  const int carrier = remote->freq != 0 ? static_cast<int>(remote->freq)
                                        : DEFAULT_FREQ;
  const std::vector<int> pattern(data, data + length);
  const int result = p.receiver.between_sessions([&] {
    return p.transmitter->transmit(p.transmitter, carrier, pattern.data(),
                                   length);
  });
  if (result != 0) {
    say(std::string("sending ") + remote->name + " " + code->name + " (" +
        std::to_string(length) + " entries at " + std::to_string(carrier) +
        " Hz): " + failure("transmit", result, nolu_loader::result_meaning("transmit", result)));
    return 0;
  }
  return 1;
}

char *nolu_receive(struct ir_remote *remotes) {
  if (!rec_buffer_clear()) return nullptr;
  return decode_all(remotes);
}

// The next value of the stream, waiting at most timeout_us for it (0 or
// less: until one comes, as LIRC's waitfordata() waits); 0 when none came.
lirc_t nolu_readdata(lirc_t timeout_us) {
  if (drv.fd < 0) return 0;
  pollfd p{drv.fd, POLLIN, 0};
  const int ms =
      timeout_us <= 0 ? -1
                      : static_cast<int>((static_cast<int64_t>(timeout_us) +
                                          999) / 1000);
  for (;;) {
    const int ready = poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      say(std::string("cannot wait for the receiver: poll: ") +
          strerror(errno));
      return 0;
    }
    if (ready == 0) return 0;
    break;
  }
  uint32_t value = 0;
  for (;;) {
    const ssize_t n = read(drv.fd, &value, sizeof value);
    if (n == static_cast<ssize_t>(sizeof value))
      return static_cast<lirc_t>(value);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      say(std::string("cannot read the receiver's pipe: ") + strerror(errno));
    else
      say("the receiver's pipe ended");
    return 0;
  }
}

// A driver option refused: said, and kept so that init refuses too (lircd
// goes on after a refused option).
int refuse_option(const std::string &why, int error) {
  say(why);
  plugin().option_error = why;
  return error;
}

int nolu_drvctl(unsigned int cmd, void *arg) {
  if (cmd != DRVCTL_SET_OPTION) return DRV_ERR_NOT_IMPLEMENTED;
  const option_t *option = static_cast<const option_t *>(arg);
  const std::string key(option->key, strnlen(option->key, sizeof option->key));
  const std::string value(option->value,
                          strnlen(option->value, sizeof option->value));
  if (key != "module" && key != "config")
    return refuse_option("unknown driver option \"" + key +
                             "\" (the options are module:PATH and "
                             "config:FILE)",
                         DRV_ERR_BAD_OPTION);
  if (value.size() >= kOptionValueRoom)
    return refuse_option(
        "the value of driver option " + key + " fills lircd's " +
            std::to_string(kOptionValueRoom) +
            " characters and may have been cut: give a shorter path" +
            (key == "module" ? std::string(" or the module with --device")
                             : std::string()),
        DRV_ERR_BAD_VALUE);
  if (key == "module") {
    if (value.empty())
      return refuse_option("the driver option module wants the module's path",
                           DRV_ERR_BAD_VALUE);
    plugin().option_module = value;
    return 0;
  }
  std::string error;
  if (!nolu_lirc::serve_config(value, &error))
    return refuse_option(error, DRV_ERR_BAD_VALUE);
  note("configuration served from " + nolu_lirc::served_config());
  return 0;
}

const driver kNolu = {
    /* device */ "auto",
    /* fd */ -1,
    /* features */ LIRC_CAN_SEND_PULSE | LIRC_CAN_SET_SEND_CARRIER |
        LIRC_CAN_REC_MODE2,
    /* send_mode */ LIRC_MODE_PULSE,
    /* rec_mode */ LIRC_MODE_MODE2,
    /* code_length */ 0,
    /* open_func */ nolu_open,
    /* init_func */ nolu_init,
    /* deinit_func */ nolu_deinit,
    /* send_func */ nolu_send,
    /* rec_func */ nolu_receive,
    /* decode_func */ receive_decode,
    /* drvctl_func */ nolu_drvctl,
    /* readdata */ nolu_readdata,
    /* name */ "nolu",
    /* resolution */ 1,
    /* api_version */ 3,
    /* driver_version */ NOLU_LIRC_VERSION,
    /* info */
    "The consumer-IR chip on SPI or I2C, through its module "
    "consumerir.default.so: sends at the remote's carrier (the chip's duty "
    "cycle), receives what its learning sessions learn, one code a session. "
    "Device: the module's path, or auto. Options: module:PATH, config:FILE.",
    /* close_func */ nolu_close,
    /* device_hint */ "auto",
};

}  // namespace

// lircd looks the driver list up by this name (a variable at namespace
// scope: the same symbol from C and C++), the plugin's one export.
__attribute__((visibility("default"))) const struct driver *hardwares[] = {
    &kNolu, nullptr};
