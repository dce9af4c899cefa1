#include "Language.h"

#include <QAction>
#include <QMenu>

#include "about.h"
#include "app/factory/Test.h"
#include "app/protocol/ProgressDisp.h"
#include "app/vcl/vcl.h"
#include "app/vcl/widgets.h"
#include "Rv_srdo.h"
#include "app/serial/SerialOpen.h"

namespace {

void FillItems(TComboBox* combo, std::initializer_list<const char*> items, int selected)
{
    combo->clear();
    for (const char* item : items) combo->addItem(QString::fromUtf8(item));
    combo->SetItemIndex(selected);
}

void ApplyEnglish()
{
    TForm1* f = Form1;
    TAboutBox* a = AboutBox;
    TSerial_Form* s = Serial_Form;

    SetCaption(f, "VQ-2400R TRANSCEIVER DEMO SOFTWARE");
    SetCaption(a->Label1, "Telmora");
    SetCaption(a, "About Telmora");
    SetCaption(a->Copyright, TAboutBox::EnglishNotice());
    f->FIle_M->setTitle("File(&F)");
    f->FileRead->setText("Read Paras(&R)");
    f->FileWrite->setText("Write Paras(&W)");
    f->FileExit->setText("Exit(&X)");
    f->Data_SaveRec->setText("Save received data...");
    f->Data_SendFile->setText("Send file...");
    f->Data_LinkChart->setText("Link chart...");
    f->Seri_M->setTitle("Edit(&E)");
    f->Seri_C_M->setText("Close Port(&C)");
    f->Seri_O_M->setText("Open Port(&O)");
    f->Help_M->setTitle("Help(&H)");
    f->Help_U_M->setText("Manual(&M)");
    f->Help_A_M->setText("About(&A)");
    f->Test_M->setText("Test");
    SetCaption(f->GroupBox3, "Model");
    SetCaption(f->GroupBox1, "Para Set");
    SetCaption(f->GroupBox2, "Comunication");
    SetCaption(f->ParaModel, "Model");
    SetCaption(f->ParaID, "SN");
    SetCaption(f->ParaChnn, "Chno No.");
    SetCaption(f->ParaAriBaud, "Air Rate");
    SetCaption(f->ParaSerialBaud, "Uart Rate");
    SetCaption(f->Panel8, "Receive");
    SetCaption(f->Panel9, "Transmitt");
    SetCaption(f->Check_RecHex, "Hex Display");
    SetCaption(f->Check_TrttHex, "Hex Send");
    SetCaption(f->Check_AutoClr, "Auto Cls");
    SetCaption(f->Check_AutoTrtt, "Auto Send");
    SetCaption(f->Button_ClrRecMemo, "Cls RX Datas");
    SetCaption(f->Button_ManulTrtt, "Manual Send");
    SetCaption(f->Button1, "Stop Display");
    SetCaption(f->Button3, "Counter Reset");
    SetCaption(f->Button_ClrTrttMemo, "Cls TX datas");
    SetCaption(f->Label9, "TX Timeout");
    SetCaption(f->Label10, "MSEL");
    SetCaption(s, "Port Property");
    SetCaption(s->GroupBox1, "Port Set");
    SetCaption(s->Label2, "Port No.");
    SetCaption(s->Label1, "Port Rate");
    SetCaption(s->Label3, "Parity");
    SetCaption(s->Label4, "Data bits");
    SetCaption(s->Label5, "Stop bits");
    FillItems(s->ComboParity, {"N", "O", "E"}, 0);
    SetCaption(s->Button1, "OK");
    SetCaption(s->Button2, "Cancel");
    FillItems(f->ComboRadioParity, {"N", "O", "E"}, -1);
    f->SetHint(f->Speed_R, "Read Para");
    f->SetHint(f->Speed_W, "Write Para");
    f->SetHint(f->Speed_O, "Open Port");
    f->SetHint(f->Speed_C, "Close Port");
    f->SetHint(f->Speed_E, "Exit");
    f->StatusBar1->setPanelText(3, "Disconnect...");
    f->Edit_TrttPerio->setToolTip("A new period takes effect on Enter, or when the field is left");
}

// The Chinese build shows neither the maker's name nor its notice.
void ApplyChinese()
{
    SetCaption(Form1, QString::fromUtf8("数传电台演示软件"));
    SetCaption(AboutBox->Label1, " ");
    SetCaption(AboutBox, "About");
    SetCaption(AboutBox->Copyright, " ");
}

}  // namespace

void ApplyLanguageTexts()
{
    if (LangEnglish == 1)
        ApplyEnglish();
    else
        ApplyChinese();
    for (QWidget* window : std::initializer_list<QWidget*>{Form1, Serial_Form, Form_Progress, AboutBox, FormTest})
        FitCaptions(window);
}

// ---- the terminal's code on the line ----------------------------------------

namespace {

// The one place that says which code the terminal's text goes in.
template <typename Converter>
Converter LineCode(QStringConverter::Flags flags = QStringConverter::Flag::Default)
{
    if (LangEnglish == 1) return Converter(QStringConverter::Latin1, flags);
#ifdef _WIN32
    // Qt knows GB18030 by name only through ICU, which its Windows build
    // here leaves out; the system's code page is what a Chinese Windows's
    // programs use, and what its conversions know.
    return Converter(QStringConverter::System, flags);
#else
    return Converter("GB18030", flags);
#endif
}

// Whether the code gives the text back as it was from its bytes: a code that
// cannot carry a character puts a stand-in for it ('?', or 0x1A for half a
// surrogate pair). The round trip tells, where a converter's error flag,
// once raised, stays up for every text after.
bool Carries(QStringEncoder& encoder, QStringDecoder& decoder, const QString& text, QByteArray* bytes)
{
    *bytes = encoder.encode(text);
    const QString back = decoder.decode(*bytes);
    return back == text;
}

}  // namespace

QString LineTextCodeName()
{
    if (LangEnglish == 1) return QStringLiteral("Latin-1");
#ifdef _WIN32
    return QString::fromUtf8("系统代码页");
#else
    return QStringLiteral("GB18030");
#endif
}

bool LineTextBytes(const QString& text, QByteArray* bytes, QString* refused)
{
    auto encoder = LineCode<QStringEncoder>(QStringConverter::Flag::Stateless);
    auto decoder = LineCode<QStringDecoder>(QStringConverter::Flag::Stateless);
    if (Carries(encoder, decoder, text, bytes)) return true;
    // Which character it is, for the message: one at a time, a surrogate
    // pair as the one character it is.
    QByteArray one;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QString c = text.mid(i, n);
        if (!Carries(encoder, decoder, c, &one)) {
            *refused = c;
            return false;
        }
        i += n - 1;
    }
    *refused = text.left(1);  // carried one by one but not together: not expected of an 8-bit code
    return false;
}

LineTextReader::LineTextReader() : decoder_(LineCode<QStringDecoder>()) {}

QString LineTextReader::Read(const char* bytes, qsizetype size)
{
    // A NUL byte is a character of its own in these codes, never part of
    // another. It is decoded here apart from the rest, as the Windows code
    // page conversion leaves out a NUL that ends its input.
    QString text;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && bytes[i] != '\0') continue;
        if (i > start) text += decoder_.decode(QByteArrayView(bytes + start, i - start));
        if (i < size) text += QChar(u'\0');
        start = i + 1;
    }
    return text;
}
