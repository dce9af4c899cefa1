#include "vcl.h"
#include "widgets.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace {

MessageHook& Hook()
{
    static MessageHook hook;
    return hook;
}

// A message box is as wide as its text, and a window manager cuts a title
// wider than what its title bar has left to "..." ("CommError" above "No
// idle Port!"). A row as wide as the title in a title-bar font up to a quarter
// larger, with room for an icon and three buttons, keeps it whole. A message
// box sizes itself from its layout, so the row goes there.
void MakeRoomForTitle(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid) return;
    const QFontMetrics metrics(box->font());
    const int iconAndButtons = 8 * metrics.height();
    const int wanted = metrics.horizontalAdvance(box->windowTitle()) * 5 / 4 + iconAndButtons;
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

int Show(const MessageRecord& m)
{
    if (Hook()) return Hook()(m);
    QMessageBox box;
    box.setWindowFlags(DialogWindowFlags);
    box.setWindowTitle(m.caption);
    box.setText(m.text);
    // The simple message dialog and the system box show no icon: the
    // system box shows one only when asked for one, and the program never
    // asks. Only the toolkit's error box marks itself as an error.
    box.setIcon(m.error ? QMessageBox::Critical : QMessageBox::NoIcon);
    if (m.type == BoxRetryCancel) {
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Retry);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    MakeRoomForTitle(&box);
    const int answer = box.exec();
    if (m.type == BoxRetryCancel) return answer == QMessageBox::Retry ? AnswerRetry : AnswerCancel;
    return AnswerOk;
}

}  // namespace

QString TitleFromExecutable(const QString& path)
{
    const QString base = QFileInfo(path).completeBaseName();
    if (base.isEmpty()) return base;
    return base.left(1).toUpper() + base.mid(1).toLower();
}

QString ApplicationTitle()
{
    return TitleFromExecutable(QCoreApplication::applicationFilePath());
}

void ShowMessage(const QString& text)
{
    MessageRecord m;
    m.simple = true;
    m.text = text;
    m.caption = ApplicationTitle();
    Show(m);
}

void ShowErrorBox(const QString& text)
{
    MessageRecord m;
    m.simple = true;
    m.error = true;
    m.text = text;
    m.caption = ApplicationTitle();
    Show(m);
}

int SystemMessageBox(void* /*owner*/, const char* text, const char* caption, UINT type)
{
    MessageRecord m;
    m.text = QString::fromUtf8(text ? text : "");
    m.caption = QString::fromUtf8(caption ? caption : "");
    m.type = type == BoxRetryCancel ? BoxRetryCancel : BoxOk;
    return Show(m);
}

void SetMessageHook(MessageHook hook)
{
    Hook() = std::move(hook);
}

void EndProcess(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}
