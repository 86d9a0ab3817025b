#include "main_window.h"

#include "keyboard_menus.h"
#include "look.h"
#include "read_window.h"
#include "write_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWindow>

namespace {

// The workspace as a screen reader meets it: a filler, which it passes over in silence, not a
// layered pane, which Orca named at every window opened and after every box. Its windows are its
// viewport's children, and stay where a screen reader finds them.
class AccessibleWorkspace : public QAccessibleWidget {
public:
    explicit AccessibleWorkspace(QWidget* workspace)
        : QAccessibleWidget(workspace, QAccessible::Client) {}
};

QAccessibleInterface* accessibleWorkspace(const QString& className, QObject* object) {
    if (className != "QMdiArea" || !object || !object->isWidgetType())
        return nullptr;
    return new AccessibleWorkspace(static_cast<QWidget*>(object));
}

// An operator window closed by its own quit button takes its frame in the workspace with it.
class FollowClose : public QObject {
public:
    FollowClose(QWidget* window, QMdiSubWindow* frame)
        : QObject(frame)
        , m_window(window)
        , m_frame(frame) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Close)
            QTimer::singleShot(0, m_frame, [this] {
                if (!m_window->isHidden())
                    return;
                m_frame->hide();
                focusWhatRemains();
            });
        return false;
    }

private:
    // Focus stays where the operator can go on: in the other operator window, where it was, or
    // else on the main window. Left alone it went nowhere, and Tab did nothing.
    void focusWhatRemains() {
        QMdiArea* workspace = m_frame->mdiArea();
        for (QMdiSubWindow* other : workspace->subWindowList(QMdiArea::ActivationHistoryOrder))
            if (other != m_frame && other->isVisible() && other->widget()) {
                workspace->setActiveSubWindow(other);
                QWidget* window = other->widget();
                QWidget* focus = window->focusWidget();
                (focus ? focus : window->nextInFocusChain())->setFocus(Qt::OtherFocusReason);
                return;
            }
        workspace->window()->setFocus(Qt::OtherFocusReason);
    }

    QWidget* m_window;
    QMdiSubWindow* m_frame;
};

} // namespace

MainWindow::MainWindow(plclink::PortFactory makePort)
    : m_makePort(std::move(makePort)) {
    setObjectName("MDIForm1");
    setWindowTitle("ORVEX PLC TM7B 통신 예제 PROGRAM");

    static const bool workspaceTold = (QAccessible::installFactory(accessibleWorkspace), true);
    (void)workspaceTold;
    workspace = new QMdiArea(this);
    workspace->setObjectName("workspace");
    // At the restored size the operator windows are larger than the workspace.
    workspace->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    workspace->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(workspace);

    fileMenu = menuBar()->addMenu("&File");
    fileMenu->setObjectName("File");
    writeAction = fileMenu->addAction("쓰기");
    writeAction->setObjectName("Write");
    readAction = fileMenu->addAction("읽기");
    readAction->setObjectName("Read");
    exitAction = fileMenu->addAction("종료");
    exitAction->setObjectName("Exit");

    connect(writeAction, &QAction::triggered, this, [this] {
        if (!m_write)
            m_write = new WriteWindow(m_makePort);
        showChild(m_write, m_writeFrame);
    });
    connect(readAction, &QAction::triggered, this, [this] {
        if (!m_read)
            m_read = new ReadWindow(m_makePort);
        showChild(m_read, m_readFrame);
    });
    connect(exitAction, &QAction::triggered, this, [this] {
        close();
        QCoreApplication::quit();
    });

    // A menu item's window opens and takes the focus before the window system has given the focus
    // back to this window from the menu. A screen reader is told of that return last and took the
    // frame for where the operator is; the focus is told again once the frame has it back.
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (!m_focusToRetell || focused != windowHandle())
            return;
        m_focusToRetell = false;
        if (QWidget* control = QApplication::focusWidget()) {
            QAccessibleEvent told(control, QAccessible::Focus);
            QAccessible::updateAccessibility(&told);
        }
    });

    // The size when restored; the window comes up maximized.
    const QSize client = plclink::look::twipsSize(4680, 3195);
    resize(client.width(), client.height() + menuBar()->sizeHint().height());
    setWindowState(Qt::WindowMaximized);
    new KeyboardMenus(this);
}

void MainWindow::showChild(QWidget* window, QMdiSubWindow*& frame) {
    if (!frame) {
        frame = new QMdiSubWindow;
        // Not a stop of Tab of its own: its focus came after its control's, and a screen reader
        // named the frame where the operator had tabbed to the control.
        frame->setFocusPolicy(Qt::NoFocus);
        frame->setWidget(window);
        workspace->addSubWindow(frame);
        new FollowClose(window, frame);
    }
    if (frame->isHidden() || window->isHidden()) {
        window->show();
        frame->resize(frame->sizeHint());
        frame->show();
        plclink::look::centre(frame);
    }
    workspace->setActiveSubWindow(frame);
    m_focusToRetell = !QGuiApplication::focusWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The operator windows go with the frame, and so do their exchanges.
    workspace->closeAllSubWindows();
    QMainWindow::closeEvent(event);
}
