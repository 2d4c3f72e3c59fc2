// The version query: the operating-system release the module was booted with.
#include <cstring>

#include "host/vmodule.h"
#include "platform/lasterror.h"
#include "platform/version.h"

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  // The caller sets the size field beforehand; a larger structure passes, but only its
  // OSVERSIONINFOW part is written.
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const vm::ModuleConfig& config = vm::Config();
  // Kept aside because the memset clears this field too, along with those not assigned below.
  DWORD size = info->dwOSVersionInfoSize;
  std::memset(info, 0, sizeof(OSVERSIONINFOW));
  info->dwOSVersionInfoSize = size;
  info->dwMajorVersion = config.osMajor;
  info->dwMinorVersion = config.osMinor;
  info->dwBuildNumber = config.osBuild;
  info->dwPlatformId = VER_PLATFORM_WIN32_CE;
  return TRUE;
}
