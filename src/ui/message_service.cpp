/*
 * Routes every message the station raises to an answer. InstallMessageService sets one handler
 * that tries four paths in order: an automatic answer when HYGROLOG_AUTO_ANSWER is set, a queue
 * for plain notices while holding is on, a box shown directly on the GUI thread, or a worker
 * thread that waits while the GUI thread shows the box. HoldMessages starts the queue, and
 * ShowHeldMessages ends it, logging and showing each queued notice. The queue and its flag share
 * one mutex.
 */
#include "ui/message_service.h"

#include "util/kx_log.h"
#include "util/message_box.h"
#include "util/text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace hygro::ui {
namespace {

// Enter and Escape do nothing, and no button is the default or takes the focus (so
// neither Enter nor Space presses one): only a click or a button's mnemonic answers.
// Closing the window answers No.
class ClickOnlyQuestion : public QMessageBox {
  public:
    explicit ClickOnlyQuestion(const QString& text)
        : QMessageBox(QMessageBox::Warning, QStringLiteral("Warning"), text,
                      QMessageBox::Yes | QMessageBox::No) {
        for (QAbstractButton* b : buttons()) {
            b->setFocusPolicy(Qt::NoFocus);
            if (auto* push = qobject_cast<QPushButton*>(b)) push->setAutoDefault(false);
        }
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            return;
        default:
            QMessageBox::keyPressEvent(event);
        }
    }
};

// For YesNo, any result other than Yes, such as closing the box, counts as No.
MsgAnswer ShowBox(const std::u16string& text, MsgButtons buttons) {
    const QString msg = QString::fromStdU16String(text);
    const QString title = QStringLiteral("Hygrolog");
    switch (buttons) {
    case MsgButtons::YesNo:
        // Every question the station asks is about something that cannot be undone.
        return QMessageBox::warning(nullptr, QStringLiteral("Warning"), msg,
                                    QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                   ? MsgAnswer::Yes
                   : MsgAnswer::No;
    case MsgButtons::YesNoByClick: {
        ClickOnlyQuestion box(msg);
        box.exec();
        return box.clickedButton() == box.button(QMessageBox::Yes) ? MsgAnswer::Yes : MsgAnswer::No;
    }
    case MsgButtons::OkCancel:
        return QMessageBox::information(nullptr, title, msg, QMessageBox::Ok | QMessageBox::Cancel) ==
                       QMessageBox::Ok
                   ? MsgAnswer::Ok
                   : MsgAnswer::Cancel;
    case MsgButtons::Ok:
        break;
    }
    // A plain notice reaches here: an information box whose only answer is Ok.
    QMessageBox::information(nullptr, title, msg);
    return MsgAnswer::Ok;
}

// The text is written to stderr so that unattended runs keep it, and the answer comes without a
// box. Mode "no" gives No or Cancel, any other mode gives Yes or Ok, and a plain notice always
// gets Ok.
MsgAnswer AutoAnswer(const char* mode, const std::u16string& text, MsgButtons buttons) {
    std::fprintf(stderr, "hygrolog message: %s\n", ToUtf8(text).c_str());
    std::fflush(stderr);
    const bool no = std::strcmp(mode, "no") == 0;
    switch (buttons) {
    case MsgButtons::YesNo:
    case MsgButtons::YesNoByClick:
        return no ? MsgAnswer::No : MsgAnswer::Yes;
    case MsgButtons::OkCancel:
        return no ? MsgAnswer::Cancel : MsgAnswer::Ok;
    case MsgButtons::Ok:
        break;
    }
    return MsgAnswer::Ok;
}

std::mutex g_heldLock;
bool g_holding = false;             // guarded by g_heldLock
std::vector<std::u16string> g_held; // guarded by g_heldLock

// Only plain notices are held, because a question needs its answer now. Returning true lets the
// caller carry on as if Ok was pressed.
bool Hold(const std::u16string& text, MsgButtons buttons) {
    if (buttons != MsgButtons::Ok) return false;
    std::lock_guard lock(g_heldLock);
    if (!g_holding) return false;
    g_held.push_back(text);
    return true;
}

} // namespace

void HoldMessages() {
    std::lock_guard lock(g_heldLock);
    g_holding = true;
}

void ShowHeldMessages(QWidget* over) {
    std::vector<std::u16string> held;
    {
        std::lock_guard lock(g_heldLock);
        g_holding = false;
        held.swap(g_held);
    }
    for (const std::u16string& text : held) {
        // Nobody may be at the screen for months: the log keeps what the box says.
        AddLogInfo("Message at start: " + EscapeForLog(ToUtf8(text)));
        if (over == nullptr) {
            ShowBox(text, MsgButtons::Ok);
            continue;
        }
        // With a parent window, each notice is a modeless box that deletes itself when closed, so
        // several can show at once and none blocks. Without a parent, each notice is a modal box
        // shown in turn.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Hygrolog"),
                                    QString::fromStdU16String(text), QMessageBox::Ok, over);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    }
}

void InstallMessageService() {
    SetMessageHandler([](const std::u16string& text, MsgButtons buttons) {
        // An unset or empty variable leaves the normal paths in force.
        if (const char* mode = std::getenv("HYGROLOG_AUTO_ANSWER"); mode && *mode)
            return AutoAnswer(mode, text, buttons);
        if (Hold(text, buttons)) return MsgAnswer::Ok;
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object no box can be shown, so the automatic answers apply.
        if (app == nullptr) return AutoAnswer("ok", text, buttons);
        // This check must come before the blocking call, because a blocking queued call from the
        // GUI thread to itself would deadlock.
        if (QThread::currentThread() == app->thread()) return ShowBox(text, buttons);
        // Worker threads wait for the operator's answer on the GUI thread.
        MsgAnswer answer = MsgAnswer::Ok;
        // Capturing answer by reference works because the call does not return until the lambda
        // has run on the GUI thread.
        QMetaObject::invokeMethod(
            app, [&] { answer = ShowBox(text, buttons); }, Qt::BlockingQueuedConnection);
        return answer;
    });
}

} // namespace hygro::ui
