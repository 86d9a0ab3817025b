// UI Automation's module as a Windows that has the notification event has it, which wine's has
// not: it takes the notification and keeps what it was told, for test_uia_notification.

#include <windows.h>

#include <oleauto.h>

#include <string>

namespace {

// The host provider of a window, counted as the system counts its references.
struct Provider : IUnknown {
    LONG references = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
};

Provider provider;
HWND hosted = nullptr;
std::wstring told, activity;
int kind = -1, processing = -1;

} // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI UiaHostProviderFromHwnd(HWND window, IUnknown** out) {
    hosted = window;
    provider.AddRef();
    *out = &provider;
    return S_OK;
}

__declspec(dllexport) HRESULT WINAPI
    UiaRaiseNotificationEvent(IUnknown* from, int notificationKind, int notificationProcessing,
                              BSTR text, BSTR activityId) {
    if (from != &provider || !activityId)
        return E_INVALIDARG;
    kind = notificationKind;
    processing = notificationProcessing;
    told.assign(text, ::SysStringLen(text));
    activity.assign(activityId, ::SysStringLen(activityId));
    return S_OK;
}

// The last notification, and the references to the provider still held.
__declspec(dllexport) void standInLast(HWND* window, const wchar_t** text, const wchar_t** id,
                                       int* notificationKind, int* notificationProcessing,
                                       LONG* references) {
    *window = hosted;
    *text = told.c_str();
    *id = activity.c_str();
    *notificationKind = kind;
    *notificationProcessing = processing;
    *references = provider.references;
}
}
