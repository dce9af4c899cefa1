#include "vcl.h"
#include "widgets.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

MessageHook& Hook()
{
    static MessageHook hook;
    return hook;
}

int Show(const MessageRecord& m)
{
    if (Hook()) return Hook()(m);
    QMessageBox box;
    box.setWindowFlags(DialogWindowFlags);
    box.setWindowTitle(m.caption);
    box.setText(m.text);
    if (m.type == BoxRetryCancel) {
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Retry);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        if (m.error)
            box.setIcon(QMessageBox::Critical);
        else if (!m.simple)
            box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
    }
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
