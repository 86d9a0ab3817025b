// UI Automation's notification of an answer, on a system that has it (a stand-in for the module of
// Windows 10 1709 and later) and on one that has not (wine's module, a module without it).

#include "system_notice.h"
#include "uia_notification.h"

#include <QTest>
#include <QWidget>

using namespace plclink;

namespace {

using Last = void (*)(HWND*, const wchar_t**, const wchar_t**, int*, int*, LONG*);

} // namespace

class TestUiaNotification : public QObject {
    Q_OBJECT
private slots:
    void absentWhereTheSystemLacksIt();
    void raisedWhereTheSystemHasIt();
};

// As on a Windows before 1709: nothing is found, and telling does nothing.
void TestUiaNotification::absentWhereTheSystemLacksIt() {
    QVERIFY(!uia::notificationIn(nullptr));
    QVERIFY(!uia::notificationIn(::GetModuleHandleW(L"kernel32.dll")));
    const HMODULE system =
        ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    QVERIFY(system);
    // Wine's module has the host provider but not the notification.
    QCOMPARE(uia::notificationIn(system).has_value(),
             ::GetProcAddress(system, "UiaRaiseNotificationEvent") != nullptr);
    QWidget window;
    systemNotice::tell(&window, "ACK 00RSS ETX");
}

void TestUiaNotification::raisedWhereTheSystemHasIt() {
    const HMODULE standIn =
        ::LoadLibraryExW(L"uia_stand_in.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    QVERIFY(standIn);
    const auto notification = uia::notificationIn(standIn);
    QVERIFY(notification);
    const HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr,
                                          nullptr, nullptr);
    QVERIFY(window);
    const QString answer = "ACK 00RSS01040000 ETX 수신";
    QVERIFY(uia::raise(*notification, window, answer, "plclink.answer"));

    const auto last =
        reinterpret_cast<Last>(reinterpret_cast<void*>(::GetProcAddress(standIn, "standInLast")));
    QVERIFY(last);
    HWND hosted = nullptr;
    const wchar_t* told = nullptr;
    const wchar_t* activity = nullptr;
    int kind = -1, processing = -1;
    LONG references = -1;
    last(&hosted, &told, &activity, &kind, &processing, &references);
    QCOMPARE(hosted, window);
    QCOMPARE(QString::fromWCharArray(told), answer);
    QCOMPARE(QString::fromWCharArray(activity), QString("plclink.answer"));
    QCOMPARE(kind, uia::kindOther);
    QCOMPARE(processing, uia::importantMostRecent);
    QCOMPARE(references, LONG(0)); // the provider released
    ::DestroyWindow(window);
}

QTEST_MAIN(TestUiaNotification)
#include "test_uia_notification.moc"
