/*
 * Fixes the language when the program is built, and picks the dialogs and Qt's translations by it.
 */
#include "texts.h"

#include "vcl.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#ifndef RADIODEMO_LANG_ENGLISH
#define RADIODEMO_LANG_ENGLISH 1
#endif

const BYTE LangEnglish = RADIODEMO_LANG_ENGLISH;

void ShowInLanguage(const char* english, const char* chinese, const char* chineseCaption)
{
    if (LangEnglish == 1)
        ShowMessage(QString::fromUtf8(english));
    else
        SystemMessageBox(nullptr, chinese, chineseCaption, BoxOk);
}

void UseSystemTranslations()
{
    if (LangEnglish == 1) return;
    // An installed translator has to live on, so the application owns it; one that loads nothing
    // is deleted.
    auto* qt = new QTranslator(qApp);
    if (qt->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(qt);
    else
        delete qt;
}
