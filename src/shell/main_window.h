#pragma once

#include "port_factory.h"

#include <QMainWindow>

class FRM쓰기;
class FRM읽기;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

// The program's frame: a workspace for the two operator windows and the one menu that shows them
// and ends the program.
class MDIForm1 : public QMainWindow {
public:
    explicit MDIForm1(plclink::PortFactory makePort = {});

    QMdiArea* workspace;
    QMenu* File;
    QAction* Write;
    QAction* Read;
    QAction* Exit;

    // The window objects, made the first time their window is shown; null until then.
    FRM쓰기* writeWindow() const { return m_write; }
    FRM읽기* readWindow() const { return m_read; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showChild(QWidget* window, QMdiSubWindow*& frame);

    plclink::PortFactory m_makePort;
    FRM쓰기* m_write = nullptr;
    FRM읽기* m_read = nullptr;
    QMdiSubWindow* m_writeFrame = nullptr;
    QMdiSubWindow* m_readFrame = nullptr;
};
