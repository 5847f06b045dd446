// Host stand-in for the platform's binder status header (NDK backend):
// exception and status codes and the C status object behind
// ndk::ScopedAStatus. Declares only what the IR service uses, with the
// platform's names and signatures, so that the service builds unchanged in a
// platform tree against the real header.
#ifndef NOLU_PLATFORM_ANDROID_BINDER_STATUS_H
#define NOLU_PLATFORM_ANDROID_BINDER_STATUS_H

#include <stdbool.h>
#include <stdint.h>
#include <sys/cdefs.h>

__BEGIN_DECLS

// Exceptions a binder call can end with.
enum {
  EX_NONE = 0,
  EX_ILLEGAL_ARGUMENT = -3,
  EX_ILLEGAL_STATE = -5,
  EX_UNSUPPORTED_OPERATION = -7,
  EX_SERVICE_SPECIFIC = -8,
};
typedef int32_t binder_exception_t;

// Transport-level results.
enum {
  STATUS_OK = 0,
};
typedef int32_t binder_status_t;

// The result of a call: an exception code, a service-specific error when the
// exception is EX_SERVICE_SPECIFIC, and a message.
struct AStatus;
typedef struct AStatus AStatus;

AStatus *AStatus_newOk(void);
AStatus *AStatus_fromExceptionCode(binder_exception_t exception);
AStatus *AStatus_fromExceptionCodeWithMessage(binder_exception_t exception,
                                              const char *message);
AStatus *AStatus_fromServiceSpecificError(int32_t serviceSpecific);
AStatus *AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific,
                                                     const char *message);
bool AStatus_isOk(const AStatus *status);
binder_exception_t AStatus_getExceptionCode(const AStatus *status);
// 0 unless the exception is EX_SERVICE_SPECIFIC.
int32_t AStatus_getServiceSpecificError(const AStatus *status);
// Never null: "" when the status carries no message.
const char *AStatus_getMessage(const AStatus *status);
// A readable form of the whole status, freed with AStatus_deleteDescription.
const char *AStatus_getDescription(const AStatus *status);
void AStatus_deleteDescription(const char *description);
void AStatus_delete(AStatus *status);

__END_DECLS

#endif
