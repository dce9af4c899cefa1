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
