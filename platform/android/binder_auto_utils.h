// Host stand-in for the platform's C++ binder helpers (NDK backend): owners
// of a binder object and of a call status. Same names and signatures as the
// platform's, for what the IR service uses.
#ifndef NOLU_PLATFORM_ANDROID_BINDER_AUTO_UTILS_H
#define NOLU_PLATFORM_ANDROID_BINDER_AUTO_UTILS_H

#include <android/binder_ibinder.h>
#include <android/binder_status.h>

#include <string>

namespace ndk {

// A strong reference to a binder object.
class SpAIBinder {
 public:
  SpAIBinder() : mBinder(nullptr) {}
  // Takes over one strong reference.
  explicit SpAIBinder(AIBinder *binder) : mBinder(binder) {}
  SpAIBinder(const SpAIBinder &other) : mBinder(other.mBinder) {
    if (mBinder != nullptr) AIBinder_incStrong(mBinder);
  }
  SpAIBinder(SpAIBinder &&other) noexcept : mBinder(other.mBinder) {
    other.mBinder = nullptr;
  }
  SpAIBinder &operator=(const SpAIBinder &other) {
    if (this != &other) {
      if (other.mBinder != nullptr) AIBinder_incStrong(other.mBinder);
      set(other.mBinder);
    }
    return *this;
  }
  SpAIBinder &operator=(SpAIBinder &&other) noexcept {
    if (this != &other) {
      set(other.mBinder);
      other.mBinder = nullptr;
    }
    return *this;
  }
  ~SpAIBinder() { set(nullptr); }

  AIBinder *get() const { return mBinder; }
  // Drops the held reference and takes over the given one.
  void set(AIBinder *binder) {
    if (mBinder != nullptr) AIBinder_decStrong(mBinder);
    mBinder = binder;
  }

 private:
  AIBinder *mBinder;
};

// The owned result of a binder call. Move-only.
class ScopedAStatus {
 public:
  explicit ScopedAStatus(AStatus *status = nullptr) : mStatus(status) {}
  ScopedAStatus(ScopedAStatus &&other) noexcept : mStatus(other.mStatus) {
    other.mStatus = nullptr;
  }
  ScopedAStatus &operator=(ScopedAStatus &&other) noexcept {
    if (this != &other) {
      set(other.mStatus);
      other.mStatus = nullptr;
    }
    return *this;
  }
  ScopedAStatus(const ScopedAStatus &) = delete;
  ScopedAStatus &operator=(const ScopedAStatus &) = delete;
  ~ScopedAStatus() { set(nullptr); }

  AStatus *get() const { return mStatus; }
  void set(AStatus *status) {
    if (mStatus != nullptr) AStatus_delete(mStatus);
    mStatus = status;
  }

  bool isOk() const { return mStatus != nullptr && AStatus_isOk(mStatus); }
  binder_exception_t getExceptionCode() const {
    return AStatus_getExceptionCode(mStatus);
  }
  int32_t getServiceSpecificError() const {
    return AStatus_getServiceSpecificError(mStatus);
  }
  const char *getMessage() const { return AStatus_getMessage(mStatus); }
  std::string getDescription() const {
    const char *text = AStatus_getDescription(mStatus);
    std::string out = text != nullptr ? text : "";
    AStatus_deleteDescription(text);
    return out;
  }

  static ScopedAStatus ok() { return ScopedAStatus(AStatus_newOk()); }
  static ScopedAStatus fromExceptionCode(binder_exception_t exception) {
    return ScopedAStatus(AStatus_fromExceptionCode(exception));
  }
  static ScopedAStatus fromExceptionCodeWithMessage(
      binder_exception_t exception, const char *message) {
    return ScopedAStatus(
        AStatus_fromExceptionCodeWithMessage(exception, message));
  }
  static ScopedAStatus fromServiceSpecificError(int32_t serviceSpecific) {
    return ScopedAStatus(AStatus_fromServiceSpecificError(serviceSpecific));
  }
  static ScopedAStatus fromServiceSpecificErrorWithMessage(
      int32_t serviceSpecific, const char *message) {
    return ScopedAStatus(
        AStatus_fromServiceSpecificErrorWithMessage(serviceSpecific, message));
  }

 private:
  AStatus *mStatus;
};

}  // namespace ndk

#endif
