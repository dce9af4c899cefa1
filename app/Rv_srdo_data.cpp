// The Edit menu's data items: saving what arrived to a file, and sending a
// file as one long block. Each menu item is a file dialog in front of a
// handler that takes the file's path.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>

#include "Language.h"
#include "Rv_srdo.h"
#include "app/vcl/vcl.h"
#include "app/serial/PortState.h"

namespace {

// Says what became of a file: %1 in the texts is the file, %2 (if any) why.
void Say(const char* english, const char* chinese, const QString& path, const QString& why = QString())
{
    auto text = [&](const char* t) {
        QString s = QString::fromUtf8(t).replace("%1", QDir::toNativeSeparators(path));
        return s.replace("%2", why).toUtf8();
    };
    ShowInLanguage(text(english).constData(), text(chinese).constData(), "传送");
}

}  // namespace

void TForm1::KeepReceived(const BYTE* bytes, DWORD count)
{
    received_.append(reinterpret_cast<const char*>(bytes), count);
    // Only the latest ReceivedKept bytes are kept; the oldest go a megabyte
    // at a time, so that a steady stream does not move them all every tick.
    if (received_.size() > ReceivedKept + (1u << 20)) {
        const std::size_t drop = received_.size() - ReceivedKept;
        received_.erase(0, drop);
        receivedDropped_ += drop;
    }
}

void TForm1::ForgetReceived()
{
    received_.clear();
    receivedDropped_ = 0;
}

void TForm1::Data_SaveRecClick()
{
    const QString path = QFileDialog::getSaveFileName(
        this, QString::fromUtf8(LangText("Save received data", "保存接收数据")));
    if (!path.isEmpty()) SaveReceivedData(path);
}

bool TForm1::SaveReceivedData(const QString& path)
{
    // Written beside the file and put in its place only once written and
    // closed whole: a full disk or a failed write leaves whatever was there
    // before, and never half a file that passes for the whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(received_.data(), static_cast<qint64>(received_.size())) != static_cast<qint64>(received_.size()) ||
        !file.commit()) {
        const QString why = file.errorString();
        file.cancelWriting();
        Say("Could not save the received data to %1: %2", "无法把接收数据保存到%1:%2", path, why);
        return false;
    }
    if (receivedDropped_ > 0) {
        const QString file = QDir::toNativeSeparators(path), kept = QString::number(received_.size()),
                      dropped = QString::number(receivedDropped_);
        ShowInLanguage(QString::fromUtf8("%1 holds the last %2 bytes received; the %3 before them were no longer kept")
                           .arg(file, kept, dropped).toUtf8().constData(),
                       QString::fromUtf8("%1保存了最后接收的%2字节;之前的%3字节已不再保留")
                           .arg(file, kept, dropped).toUtf8().constData(),
                       "传送");
    }
    return true;
}

void TForm1::Data_SendFileClick()
{
    const QString path = QFileDialog::getOpenFileName(this, QString::fromUtf8(LangText("Send file", "发送文件")));
    if (!path.isEmpty()) SendFile(path);
}

bool TForm1::SendFile(const QString& path)
{
    if (!Comm.IsOpen()) {
        SayPortNotOpened();
        return false;
    }
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        Say("Could not read %1: %2", "无法读取%1:%2", path,
            QFileInfo(path).isDir() ? QString::fromUtf8(LangText("it is a folder", "这是一个文件夹")) : file.errorString());
        return false;
    }
    // One byte beyond the limit tells a file too large from one just large
    // enough, also where the size is not known before reading (a pipe).
    const QByteArray bytes = file.read(static_cast<qint64>(SendFileMax) + 1);
    if (file.error() != QFileDevice::NoError) {
        Say("Could not read %1: %2", "无法读取%1:%2", path, file.errorString());
        return false;
    }
    if (static_cast<std::size_t>(bytes.size()) > SendFileMax) {
        Say("%1 is larger than 64 MB, the most a file send takes", "%1大于64 MB,发送文件最多发送64 MB", path);
        return false;
    }
    if (bytes.isEmpty()) {
        Say("%1 is empty", "%1是空文件", path);
        return false;
    }
    // The block path of Manual Send: counted in TX as it goes, and stopped
    // by Manual Send (which reads Stop meanwhile).
    StartSend(bytes.toStdString(), false);
    return true;
}
