#include "support/widgets.h"
#include "ui/message_service.h"
#include "util/kx_log.h"
#include "util/message_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QWidget>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace hygro::ui {
namespace {

// The real service with nobody answering: no automatic answer, the previous handler back
// afterwards.
class RealMessageService : public ::testing::Test {
  protected:
    RealMessageService() : m_previous(SetMessageHandler({})) {
        if (const char* a = std::getenv("HYGROLOG_AUTO_ANSWER")) m_autoAnswer = a;
        ::unsetenv("HYGROLOG_AUTO_ANSWER");
        InstallMessageService();
    }
    ~RealMessageService() override {
        SetMessageHandler(m_previous);
        if (m_autoAnswer) ::setenv("HYGROLOG_AUTO_ANSWER", m_autoAnswer->c_str(), 1);
    }
    static int VisibleBoxes() {
        int n = 0;
        for (const QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<const QMessageBox*>(w) && w->isVisible();
        return n;
    }
    // The texts of the boxes shown over `over`, oldest first.
    static std::vector<QString> BoxesOver(const QWidget& over) {
        std::vector<QString> texts;
        for (const QMessageBox* box : over.findChildren<QMessageBox*>(Qt::FindDirectChildrenOnly))
            if (box->isVisible()) texts.push_back(box->text());
        return texts;
    }

    MessageHandler m_previous;
    std::optional<std::string> m_autoAnswer;
};

// A start with nobody at the screen: what it has to say waits, in order, until the
// station runs, and is then shown in boxes that block nothing. A question still asks.
TEST_F(RealMessageService, HeldMessagesWaitForNobodyAndAreShownOnceTheStationRuns) {
    HoldMessages();
    EXPECT_EQ(ShowMessage(std::string("first")), MsgAnswer::Ok);
    EXPECT_EQ(ShowMessage(std::string("second")), MsgAnswer::Ok);
    EXPECT_EQ(VisibleBoxes(), 0) << "nothing shown yet";
    test::OnNextModal([](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        box->button(QMessageBox::No)->click();
    });
    EXPECT_EQ(ShowMessage(std::string("Sure?"), MsgButtons::YesNo), MsgAnswer::No);

    std::vector<std::string> logged;
    g_Log.SetTap([&](const std::string& line) { logged.push_back(line); });
    QWidget window;
    window.show();
    ShowHeldMessages(&window);
    g_Log.SetTap({});
    EXPECT_EQ(BoxesOver(window), (std::vector<QString>{"first", "second"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(logged, (std::vector<std::string>{"Message at start: first", "Message at start: second"}));
}

} // namespace
} // namespace hygro::ui
