// Host stand-in for the platform's C++ interface helpers (NDK backend): the
// shared-ownership base of every interface object, the interface base and the
// local (service-side) interface base that generated Bn classes derive from.
#ifndef NOLU_PLATFORM_ANDROID_BINDER_INTERFACE_UTILS_H
#define NOLU_PLATFORM_ANDROID_BINDER_INTERFACE_UTILS_H

#include <android/binder_auto_utils.h>

#include <memory>
#include <mutex>
#include <utility>

namespace ndk {

// Interface objects are always owned through std::shared_ptr: create them
// with make<T>(...), never with new or on the stack.
class SharedRefBase {
 public:
  SharedRefBase() = default;
  SharedRefBase(const SharedRefBase &) = delete;
  SharedRefBase &operator=(const SharedRefBase &) = delete;
  virtual ~SharedRefBase() = default;

  // Another owner of this object.
  template <class T>
  std::shared_ptr<T> ref() {
    return std::static_pointer_cast<T>(mThis.lock());
  }

  template <class T, class... Args>
  static std::shared_ptr<T> make(Args &&...args) {
    std::shared_ptr<T> object(new T(std::forward<Args>(args)...));
    object->mThis = object;
    return object;
  }

 private:
  std::weak_ptr<SharedRefBase> mThis;
};

class ICInterface : public SharedRefBase {
 public:
  ICInterface() = default;
  ~ICInterface() override = default;
  // The binder object through which this interface is reached.
  virtual SpAIBinder asBinder() = 0;
  // Whether calls go to another process.
  virtual bool isRemote() = 0;
};

// The service side of an interface: asBinder() creates its binder object
// once and hands out references to it.
template <typename INTERFACE>
class BnCInterface : public INTERFACE {
 public:
  BnCInterface() = default;
  ~BnCInterface() override = default;

  SpAIBinder asBinder() override {
    std::lock_guard<std::mutex> hold(mMutex);
    if (mBinder.get() == nullptr) mBinder = createBinder();
    return mBinder;
  }
  bool isRemote() override { return false; }

 protected:
  virtual SpAIBinder createBinder() = 0;

 private:
  std::mutex mMutex;
  SpAIBinder mBinder;
};

}  // namespace ndk

#endif
