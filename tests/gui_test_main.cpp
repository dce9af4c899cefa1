// Runs GUI tests inside the real program: the application object, every
// window created as at start-up, the main window shown and activated. Message
// dialogs are recorded instead of shown.
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "app/AppWindows.h"
#include "app/Rv_srdo.h"
#include "app/vcl/texts.h"
#include "gui_test_support.h"

std::vector<MessageRecord> g_messages;
int g_nextAnswer = AnswerOk;

void ProcessEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (t.elapsed() < ms);
}

void RecordMessages()
{
    SetMessageHook([](const MessageRecord& m) {
        g_messages.push_back(m);
        return g_nextAnswer;
    });
}

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QApplication app(argc, argv);
    UseSystemTranslations();
    RecordMessages();
    CreateAppWindows();
    Form1->show();
    for (int i = 0; i < 100 && !Form1->FirstActivationDone(); ++i) ProcessEventsFor(5);
    return RUN_ALL_TESTS();
}
