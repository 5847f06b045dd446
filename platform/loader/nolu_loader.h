// Loads consumerir.default.so the way the platform's hardware-module loader
// does (dlopen with RTLD_NOW, the descriptor HMI looked up, its id checked,
// the library handle stored into HMI.dso) and resolves the functions and
// variables the module exports for native callers, by name.
//
// Shared by the command-line tool, the IR service on hosts and the test rig:
// none of them links the module's sources.
#ifndef NOLU_PLATFORM_LOADER_NOLU_LOADER_H
#define NOLU_PLATFORM_LOADER_NOLU_LOADER_H

#include <hardware/consumerir.h>
#include <hardware/hardware.h>

#include <string>
#include <vector>

#include "nolu_ir.h"

// Every function the module exports for native callers, besides HMI.
// clang-format off
#define NOLU_EXPORTED_FUNCTIONS(X) \
  X(irtransmit_slave_init) \
  X(DeviceInit) \
  X(DeviceExit) \
  X(PowerOn) \
  X(PowerOff) \
  X(read_config_file) \
  X(self_learning_support) \
  X(SendIR) \
  X(start_transmission) \
  X(ReadIRSystemFrequency) \
  X(StartLearning) \
  X(StopLearning) \
  X(start_learning) \
  X(stop_learning) \
  X(GetLearningStatus) \
  X(ReadIRFrequency) \
  X(ReadIRCode) \
  X(nolu_read) \
  X(nolu_write) \
  X(irtransmit_spi_read) \
  X(irtransmit_spi_write) \
  X(irtransmit_i2c_read) \
  X(irtransmit_i2c_write)
// clang-format on

// The four exported setting variables (signed 32-bit each).
#define NOLU_EXPORTED_VARIABLES(X) \
  X(ENABLE_SB) X(self_ln_vl) X(system_clk) X(i2c_addr)

namespace nolu_loader {

// A loaded module and what it exports. Members are null where the library
// lacks the symbol.
struct Module {
  std::string path;
  void *handle = nullptr;
  hw_module_t *hmi = nullptr;
#define NOLU_LOADER_FN(name) decltype(&::name) name = nullptr;
  NOLU_EXPORTED_FUNCTIONS(NOLU_LOADER_FN)
#undef NOLU_LOADER_FN
#define NOLU_LOADER_VAR(name) int32_t *name = nullptr;
  NOLU_EXPORTED_VARIABLES(NOLU_LOADER_VAR)
#undef NOLU_LOADER_VAR
};

// Set by nolu-sim (or nolu-trace) in the processes it runs, to the chip stand-in they are
// to have preloaded.
constexpr const char *kStandInExpected = "NOLU_SIM_EXPECTED";
// Set beside it by a program other than nolu-sim that sets the mark (nolu-trace),
// to its name; unset, the mark is nolu-sim's.
constexpr const char *kStandInRunner = "NOLU_SIM_RUNNER";

// True (and *error saying so) when kStandInExpected is set but the chip
// stand-in is not loaded in this process: a process of a nolu-sim run that
// lost its LD_PRELOAD, whose module would reach the real configuration file
// and device node.
bool stand_in_missing(std::string *error);

// Loads the module at path as the platform loader does. On failure returns
// false with *error saying what was wrong (the library cannot be opened, has
// no HMI, or its id is not "consumerir"; or stand_in_missing()); nothing
// stays loaded then.
bool load(const std::string &path, Module *out, std::string *error);

// Names of exported functions or variables the loaded module lacks (empty
// when it has them all).
std::vector<std::string> missing_symbols(const Module &module);

// Where the platform looks for the module on the running architecture, in
// order: /vendor/lib64/hw and /system/lib64/hw on 64-bit builds, the lib/hw
// forms on 32-bit ones, each with consumerir.default.so.
std::vector<std::string> platform_paths();

// The first of `paths` that exists, or "" with *looked listing them all
// (", " between them).
std::string first_existing(const std::vector<std::string> &paths,
                           std::string *looked);

// Opens the transmitter device through HMI's open method: 0 and *device set,
// or the method's negative result.
int open_transmitter(const Module &module, consumerir_device_t **device);

}  // namespace nolu_loader

#endif
