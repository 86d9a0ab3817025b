#pragma once

// UI Automation's notification event, which Windows has had since Windows 10 1709 and the
// toolkit's bridge does not raise: its functions, found at run time in a module.

#include <QString>

#include <windows.h>

#include <oleauto.h>

#include <optional>

namespace plclink::uia {

// The two functions a notification takes, as uiautomationcoreapi.h declares them; the provider
// is an IRawElementProviderSimple, the kind and processing the values of their enumerations.
struct Notification {
    HRESULT(WINAPI* hostProviderFromHwnd)(HWND window, IUnknown** provider);
    HRESULT(WINAPI* raise)(IUnknown* provider, int kind, int processing, BSTR text, BSTR activity);
};

// NotificationKind_Other and NotificationProcessing_ImportantMostRecent: an answer replaces any
// earlier one not yet spoken, and is never dropped for other speech.
inline constexpr int kindOther = 4;
inline constexpr int importantMostRecent = 1;

// The functions in `module`; nothing where it has not both (a system before Windows 10 1709, wine).
std::optional<Notification> notificationIn(HMODULE module);

// Raises the notification of `text` for the window `window`, named `activity`; true if the
// system took it.
bool raise(const Notification& uia, HWND window, const QString& text, const QString& activity);

} // namespace plclink::uia
