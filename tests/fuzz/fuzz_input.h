// What the fuzz targets share: the bytes of one input taken apart field by
// field, and the report of a broken promise.
#ifndef NOLU_TESTS_FUZZ_FUZZ_INPUT_H
#define NOLU_TESTS_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A promise the code under test broke: said on standard error, then the
// run aborts, which the fuzzer (or the replay) takes as a finding.
[[noreturn]] inline void broken(const char *promise, const std::string &detail) {
  std::fprintf(stderr, "broken: %s: %s\n", promise, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void check(bool holds, const char *promise, const std::string &detail) {
  if (!holds) broken(promise, detail);
}

// The input read from the front: fixed-width fields, little-endian, and
// zeros once the bytes run out, so that every input means something.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() {
    const uint16_t low = u8();
    return static_cast<uint16_t>(low | u8() << 8);
  }
  uint32_t u32() {
    const uint32_t low = u16();
    return low | static_cast<uint32_t>(u16()) << 16;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }

  size_t left() const { return size_ - pos_; }
  const uint8_t *rest() const { return data_ + pos_; }
  // The rest as text.
  std::string text() const {
    return std::string(reinterpret_cast<const char *>(rest()), left());
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace fuzz

#endif
