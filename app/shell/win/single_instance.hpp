#pragma once
// One instance per user session: a named mutex in the session's namespace
// marks the running instance, and a second start hands over to it with
// WM_COPYDATA sent to its hidden hand-over window.
#include <windows.h>

#include <string>
#include <string_view>

namespace vorn::shell::win {

// The marker of a hand-over message (dwData of WM_COPYDATA).
inline constexpr ULONG_PTR kHandOverMarker = 0x566F726E;  // "Vorn"

// The hand-over window's class, shared by every instance of one identifier.
std::wstring hand_over_class(std::string_view identifier);

enum class InstanceClaim {
    first,        // this process is the instance; the lock is held until it ends
    handed_over,  // a running instance took over the start
    failed,       // neither: no lock could be made, or the running one never answered
};

struct ClaimResult {
    InstanceClaim claim = InstanceClaim::failed;
    HANDLE lock = nullptr;  // held while `first`
    std::string error;      // when `failed`
};

// `own_window` is this process's hand-over window, created before the claim so
// that whoever holds the lock can always be reached. A running instance that
// is ending (its window gone, its lock not yet released) is waited for.
ClaimResult claim_instance(std::string_view identifier, HWND own_window);

// True when a WM_COPYDATA message is a hand-over.
bool is_hand_over(LPARAM copy_data);

}  // namespace vorn::shell::win
