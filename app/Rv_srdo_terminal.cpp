// The main window's data terminal: sending the send memo by hand or
// periodically, the receive monitor, and the link error test between two
// stations (a recording one that sends and counts, an echo one that answers).
#include <algorithm>
#include <cstring>
#include <utility>

#include <QDateTime>

#include "Language.h"
#include "Rv_srdo.h"
#include "app/vcl/vcl.h"
#include "app/serial/PortState.h"

namespace {

// The automatic send says so in a box titled "Write" in English.
void SayAutoSendPortNotOpened()
{
    if (LangEnglish == 1)
        SystemMessageBox(nullptr, "Port not opened", "Write", BoxOk);
    else
        SayPortNotOpened();
}

void SayStringEmpty()
{
    ShowInLanguage("String is empty", "发送字符串为空", "传送");
}

// A character as a message names it: itself and its code, "€ (U+20AC)";
// half of a surrogate pair, which no text can show, by its code alone.
QString CharacterName(const QString& c)
{
    const char32_t code = c.size() == 2 ? QChar::surrogateToUcs4(c.at(0), c.at(1)) : c.at(0).unicode();
    const QString number = QStringLiteral("U+%1").arg(static_cast<uint>(code), 4, 16, QChar('0')).toUpper();
    return c.at(0).isSurrogate() && c.size() == 1 ? number : QStringLiteral("%1 (%2)").arg(c, number);
}

QString CountText(const char* prefix, int count)
{
    return QString::fromLatin1(prefix) + QString::number(count);
}

}  // namespace

// ---- sending ----------------------------------------------------------------

int TForm1::TrttHexToBytes(BYTE* buffer, int capacity)
{
    // The displayed lines from the top, only as far as the buffer can be
    // filled from them: a send costs the same whatever the memo holds.
    for (qsizetype wanted = 4 * static_cast<qsizetype>(capacity) + 64;; wanted *= 2) {
        bool complete = false;
        std::vector<std::string> lines;
        for (const QString& line : Memo_Trtt->DisplayedLinesFromTop(wanted, &complete))
            lines.push_back(line.toStdString());
        const int n = HexLinesToBytes(lines, buffer, capacity);
        if (n == capacity || complete) return n;
    }
}

bool TForm1::SendBlock(int bufferSize)
{
    QByteArray block;
    if (Check_TrttHex->isChecked()) {
        std::vector<BYTE> buffer(static_cast<std::size_t>(bufferSize));
        const int n = TrttHexToBytes(buffer.data(), bufferSize);
        block = QByteArray(reinterpret_cast<const char*>(buffer.data()), n);
    } else if (QString refused; !LineTextBytes(Memo_Trtt->TextCrLf(), &block, &refused)) {
        // Sent as something else, the text would arrive as what was not
        // typed: nothing goes, and an automatic send, a link test's
        // included, ends rather than refuse again at every tick.
        if (terminal_.ErrTestOn && CheckTrtt->isChecked()) StopErrorTest();
        StopAutoSend();
        const QString what = CharacterName(refused), code = LineTextCodeName();
        ShowInLanguage(QString::fromUtf8("%1 cannot be sent: the terminal sends text as %2").arg(what, code).toUtf8().constData(),
                       QString::fromUtf8("无法发送%1：终端以%2发送文字").arg(what, code).toUtf8().constData(), "传送");
        return false;
    }
    StartSend(block.toStdString(), false);
    return true;
}

void TForm1::StartSend(std::string bytes, bool echo)
{
    send_.Start(std::move(bytes));
    sendIsEcho_ = echo;
    // The first turn at once: a block that the port takes whole goes out
    // within the handler that sends it, as it always did.
    Timer_SendRestTimer();
}

void TForm1::Timer_SendRestTimer()
{
    // Only what the port took counts: nothing on a closed or vanished port.
    const DWORD took = send_.Turn(Comm);
    if (!sendIsEcho_) {
        terminal_.TxTotal += static_cast<int>(took);
        StatusBar1->setPanelText(4, CountText("TX : ", terminal_.TxTotal));
    }
    Timer_SendRest->SetEnabled(send_.going());
    ShowWhetherSending();
    if (send_.going()) return;
    const bool gaveUp = send_.state() == LineSend::State::GaveUp;
    const std::size_t taken = send_.taken(), size = send_.size();
    send_.Stop();
    if (!gaveUp) return;  // sent, or the port is closed or gone (and that was said)
    if (sendIsEcho_) {
        // A cut echo would be booked by the far station as the radio's fault.
        SayOnlyPartWent(taken, size, "Only %1 of %2 bytes were echoed", "只回送了%2字节中的%1字节");
        return;
    }
    // The line stopped taking bytes: said once, and an automatic send,
    // which would only stall again, ends.
    StopAutoSend();
    SayOnlyPartWent(taken, size, "Only %1 of %2 bytes were sent", "只发送了%2字节中的%1字节");
}

void TForm1::StopSend(bool echoToo)
{
    if (sendIsEcho_ && !echoToo) return;
    send_.Stop();
    Timer_SendRest->SetEnabled(false);
    ShowWhetherSending();
}

void TForm1::ShowWhetherSending()
{
    // A click stops a block going out, so the button says so while one does.
    const char* caption = send_.going() ? LangText("Stop", "停止") : LangText("Manual Send", "手动发送");
    if (Button_ManulTrtt->text() != QString::fromUtf8(caption)) SetCaption(Button_ManulTrtt, QString::fromUtf8(caption));
}

void TForm1::SayOnlyPartWent(std::size_t took, std::size_t size, const char* english, const char* chinese)
{
    const QString taken = QString::number(took), all = QString::number(size);
    ShowInLanguage(QString::fromUtf8(english).arg(taken, all).toUtf8().constData(),
                   QString::fromUtf8(chinese).arg(taken, all).toUtf8().constData(), "传送");
}

void TForm1::Button_ManulTrttClick()
{
    if (!Comm.IsOpen()) {
        SayPortNotOpened();
        return;
    }
    // A click while a block is still going out stops it, and sends nothing.
    if (send_.going()) {
        StopSend(true);
        return;
    }
    if (Memo_Trtt->toPlainText().isEmpty()) {
        SayStringEmpty();
        return;
    }
    SendBlock(ManualSendBufferSize);
}

void TForm1::StopAutoSend()
{
    Check_AutoTrtt->setChecked(false);  // its handler switches the timer off
}

void TForm1::Check_AutoTrttClick()
{
    StopSend(false);  // any change of the box ends the block going out
    if (!Check_AutoTrtt->isChecked()) {
        Timer_TrttData->SetEnabled(false);
        return;
    }
    if (!Comm.IsOpen()) {
        SayAutoSendPortNotOpened();
        Check_AutoTrtt->setChecked(false);
        return;
    }
    if (Memo_Trtt->toPlainText().isEmpty()) {
        SayStringEmpty();
        Check_AutoTrtt->setChecked(false);
        return;
    }
    Timer_TrttData->SetEnabled(true);
}

void TForm1::Timer_TrttDataTimer()
{
    ++terminal_.TrttTick;
    const int period = sendPeriod_;
    // One block at a time: a send that falls due while the last one is
    // still going out goes at the first tick after it, and the period counts
    // from that tick.
    if (!AutoSendDue(period, terminal_.TrttTick) || send_.going()) return;
    terminal_.TrttTick = 0;
    if (SendBlock(AutoSendBufferSize) && terminal_.ErrTestOn) EvaluateErrorTest();
}

void TForm1::Edit_TrttPerioChange()
{
    // While the user types, the field passes through texts that are no
    // period ("", "-") or not the one meant (200, 20 and 2 on the way from
    // 2000 to 3000): the period in force holds until the typing is done.
    if (!periodTyped_) TakePeriod();
}

bool TForm1::TakePeriod()
{
    int period = 0;
    if (!ParsePeriod(Edit_TrttPerio->text().toStdString(), &period)) return false;
    sendPeriod_ = period;
    return true;
}

void TForm1::Edit_TrttPerioExit()
{
    periodTyped_ = false;
    if (TakePeriod()) return;
    // The field shows the period in force again (before the message takes
    // the focus, so that leaving the field says it only once); the automatic
    // send, a link test's included, goes on at it.
    Edit_TrttPerio->setText(QString::number(sendPeriod_));
    ShowInLanguage("The send period must be a whole number of milliseconds", "自动发送周期必须是整数毫秒", "传送");
}

void TForm1::Button_ClrTrttMemoClick()
{
    StopSend(false);
    Memo_Trtt->clear();
}

// ---- receiving --------------------------------------------------------------

void TForm1::Timer_RecDataTimer()
{
    if (!Comm.IsOpen()) return;
    // One tick takes at most 1024 bytes; what is beyond waits, queued, for
    // the next tick (a stalled desktop loses nothing the port kept).
    const DWORD q = std::min(Comm.Queued(), RecDataMax);
    if (!Comm.IsOpen()) return;  // the device has gone
    if (q == 0) {
        if (terminal_.RecIdleTicks++ < RecQuietTicks) return;
        if (terminal_.TestRxText.empty() || !terminal_.ErrTestOn) return;
        if (CheckTrtt->isChecked()) {
            terminal_.TrttTick = TrttSendNow;  // the recording station sends at its next tick
            return;
        }
        if (send_.going()) return;  // the echo waits for the line
        StartSend(terminal_.TestRxText, true);
        terminal_.TestRxText.clear();
        terminal_.RecIdleTicks = 0;
        return;
    }

    terminal_.RecIdleTicks = 0;
    BYTE buffer[RecDataMax + 1] = {};
    Comm.Read(buffer, q);
    KeepReceived(buffer, q);
    buffer[q] = 0;
    const char* text = reinterpret_cast<const char*>(buffer);
    // The link test's text of a chunk ends at its first NUL byte.
    if (terminal_.ErrTestOn) terminal_.TestRxText += text;
    if (terminal_.RecPaused) return;

    QString shown;
    std::vector<LineEnd> ends;
    if (Check_RecHex->isChecked()) {
        shown = QString::fromLatin1(BytesToHexText(buffer, static_cast<int>(q)).c_str());
    } else {
        // CR LF, LF and CR each end a line, and the memo keeps which it
        // was; recCrPending_ carries a CR LF split between ticks. The bytes
        // show as the text they are in the terminal's code (no byte of a
        // character of it is a CR or an LF), so that copying gives them
        // back; a NUL shows as a mark, and the rest of the chunk after it.
        bool completesCr = false;
        const std::string lines = UnifyLineEnds(std::string(text, q), &recCrPending_, &ends, &completesCr);
        if (completesCr) Memo_Rec->SetLastLineEnd(LineEnd::CrLf);
        shown = recText_.Read(lines.data(), static_cast<qsizetype>(lines.size()));
    }
    Memo_Rec->AppendText(shown, ends);
    terminal_.RxTotal += static_cast<int>(q);
    Memo_Rec->ScrollToEnd();
    StatusBar1->setPanelText(5, CountText("RX : ", terminal_.RxTotal));
    const int limit = Check_AutoClr->isChecked() ? 100 : 1000;
    if (Memo_Rec->LineCount() > limit) Memo_Rec->clear();
}

void TForm1::Button_ClrRecMemoClick()
{
    ForgetReceived();
    Memo_Rec->clear();
}

void TForm1::Button1Click()
{
    terminal_.RecPaused = !terminal_.RecPaused;
    SetCaption(Button1, QString::fromUtf8(terminal_.RecPaused ? LangText("continue", "继续显示")
                                                              : LangText("Stop Displsy", "停止显示")));
}

void TForm1::Button3Click()
{
    terminal_.RxTotal = 0;
    StatusBar1->setPanelText(5, "RX : 0");
    terminal_.TxTotal = 0;
    StatusBar1->setPanelText(4, "TX : 0");
}

// ---- the link error test ----------------------------------------------------

void TForm1::PanelTrttTestClick()
{
    if (PanelTrttTest->bevelInner() == Bevel::Lowered) {
        StopErrorTest();
        return;
    }
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit5, Edit6, Edit7}) e->setText("0");
    terminal_.ErrCounts = {};
    ErrSeries.Clear();
    if (Memo_Trtt->toPlainText().isEmpty()) {
        ShowMessage(QString::fromUtf8(LangText("Please input datas", "请输入发送字符")));
        return;
    }
    terminal_.ErrTestOn = true;
    terminal_.TestRxText.clear();
    periodTyped_ = false;  // the test's period holds, whatever was being typed
    Edit_TrttPerio->setText("2000");
    PanelTrttTest->setBevelInner(Bevel::Lowered);
    Check_AutoTrtt->setEnabled(false);
    if (CheckTrtt->isChecked()) Check_AutoTrtt->setChecked(true);
}

void TForm1::StopErrorTest()
{
    PanelTrttTest->setBevelInner(Bevel::Raised);
    StopSend(true);
    StopAutoSend();
    Check_AutoTrtt->setEnabled(true);
    // A stopped test neither gathers, echoes nor forces sends any more.
    terminal_.ErrTestOn = false;
    terminal_.TestRxText.clear();
}

void TForm1::EvaluateErrorTest()
{
    // The memo's text as it went out (the send carried all of it).
    QByteArray expected;
    QString refused;
    LineTextBytes(Memo_Trtt->TextCrLf(), &expected, &refused);
    const std::string memo(expected.constData(), static_cast<std::size_t>(expected.size()));
    // What came since the last send is that send's echo; c.sent counts the
    // evaluations before this one.
    EchoCounts& c = terminal_.ErrCounts;
    const Echo echo = JudgeEcho(memo, terminal_.TestRxText);
    CountEvaluation(echo, c.sent, &c);
    // The first evaluation comes before any send, so it has no echo to
    // judge: the series starts with the first send judged, and a perfect
    // link's first interval is 100 %, its sends the strip's TX CNT.
    if (c.sent > 0) ErrSeries.Book(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000, echo, c.sent);
    if (echo == Echo::Matched) Edit2->setText(QString::number(c.matched));
    Edit6->setText(QString::number(c.longer));
    Edit7->setText(QString::number(c.shorter));
    Edit5->setText(QString::number(c.noReply));
    Edit4->setText(QString::number(c.recErr));
    Edit1->setText(QString::number(c.sent));
    if (c.sent != 0 && CheckTrtt->isChecked()) Edit3->setText(QString::fromStdString(SuccessText(c.matched, c.sent)));
    terminal_.TestRxText.clear();
    ++c.sent;
}
