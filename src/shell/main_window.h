#pragma once

#include "port_factory.h"

#include <QMainWindow>

class WriteWindow;
class ReadWindow;
class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

// The program's frame, the form MDIForm1: a workspace for the two operator windows and the one menu
// that shows them and ends the program. The menu and its items carry the form's names as their
// object names.
class MainWindow : public QMainWindow {
public:
    explicit MainWindow(plclink::PortFactory makePort = {});

    QMdiArea* workspace;
    QMenu* fileMenu;      // File
    QAction* writeAction; // Write
    QAction* readAction;  // Read
    QAction* exitAction;  // Exit

    // The window objects, made the first time their window is shown; null until then.
    WriteWindow* writeWindow() const { return m_write; }
    ReadWindow* readWindow() const { return m_read; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showChild(QWidget* window, QMdiSubWindow*& frame);

    plclink::PortFactory m_makePort;
    WriteWindow* m_write = nullptr;
    ReadWindow* m_read = nullptr;
    QMdiSubWindow* m_writeFrame = nullptr;
    QMdiSubWindow* m_readFrame = nullptr;
    bool m_focusToRetell = false;
};
