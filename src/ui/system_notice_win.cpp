/*
 * Announces a text to screen readers through two UI Automation functions looked up at run time.
 * tell() has notificationIn() find them on its first call and keeps the outcome for the life of
 * the process, then hands window and text to raise(). Where a function or a native window is
 * lacking, nothing is announced.
 */
#include "system_notice.h"

#include "uia_notification.h"

#include <QGuiApplication>
#include <QWidget>

namespace plclink {

std::optional<uia::Notification> uia::notificationIn(HMODULE module) {
    // A failed load arrives here as a null handle.
    if (!module)
        return std::nullopt;
    Notification found{
        reinterpret_cast<decltype(Notification::hostProviderFromHwnd)>(
            reinterpret_cast<void*>(::GetProcAddress(module, "UiaHostProviderFromHwnd"))),
        reinterpret_cast<decltype(Notification::raise)>(
            reinterpret_cast<void*>(::GetProcAddress(module, "UiaRaiseNotificationEvent")))};
    if (!found.hostProviderFromHwnd || !found.raise)
        return std::nullopt;
    return found;
}

bool uia::raise(const Notification& uia, HWND window, const QString& text,
                const QString& activity) {
    IUnknown* provider = nullptr;
    // The provider comes with a reference that this function owns and gives back by Release()
    // below.
    if (FAILED(uia.hostProviderFromHwnd(window, &provider)) || !provider)
        return false;
    const auto bstr = [](const QString& s) {
        return ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.utf16()), UINT(s.size()));
    };
    BSTR told = bstr(text);
    BSTR named = bstr(activity);
    // An allocation that failed is null and stops the call; SysFreeString accepts null, so both
    // strings are freed regardless.
    const bool taken = told && named &&
                       SUCCEEDED(uia.raise(provider, kindOther, importantMostRecent, told, named));
    ::SysFreeString(told);
    ::SysFreeString(named);
    provider->Release();
    return taken;
}

void systemNotice::tell(QWidget* window, const QString& text) {
    // Only the system's own module, never one of that name beside the program.
    static const std::optional<uia::Notification> notification = uia::notificationIn(
        ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    // A window of the system's own: the offscreen platform's have no handle.
    if (!notification || !window || QGuiApplication::platformName() != "windows")
        return;
    // The handle asked for is the top-level window's, so no child widget is made native for it.
    uia::raise(*notification, reinterpret_cast<HWND>(window->window()->winId()), text,
               "plclink.answer");
}

} // namespace plclink
