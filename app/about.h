// The about box: brand, product name, version and the maker's notice.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include "app/vcl/widgets.h"

class TAboutBox : public QDialog {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* owner);

    TPanel* Panel1;
    QLabel* Label1;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* ProgramIcon;
    QLabel* Copyright;  // the maker's rights notice
    QPushButton* OKButton;

    static QString DesignNotice();
    static QString EnglishNotice();

public slots:
    void OKButtonClick();
};

extern TAboutBox* AboutBox;
