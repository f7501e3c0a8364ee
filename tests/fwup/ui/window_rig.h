#pragma once

// The main window on the update state machine of the test rig: real widgets, a real catalogue in a
// temporary folder and scripted plug-ins in the real registries.

#include "fwup/ui/main_window.h"
#include "tests/support/state_machine_rig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTranslator>

// Translates every text into "{context}source", so that a test sees which texts were applied
// again and from which translation context. Installed for as long as it lives; the language
// changes its installation posts are dropped, the test sends its own.
class MarkingTranslator : public QTranslator
{
public:
    MarkingTranslator()
    {
        QCoreApplication::installTranslator(this);
        QCoreApplication::removePostedEvents(nullptr, QEvent::LanguageChange);
    }
    ~MarkingTranslator() override
    {
        QCoreApplication::removeTranslator(this);
        QCoreApplication::removePostedEvents(nullptr, QEvent::LanguageChange);
    }

    static QString mark(char const *context, QString const &source)
    {
        return QStringLiteral("{%1}%2").arg(QLatin1String(context), source);
    }

    QString translate(char const *context, char const *sourceText, char const *, int) const override
    {
        return mark(context, QString::fromUtf8(sourceText));
    }
    bool isEmpty() const override { return false; }
};

class WindowRig : public Rig
{
public:
    // `prepareCatalog` as for the rig.
    explicit WindowRig(std::function<void(QDir const &)> const &prepareCatalog = {})
        : Rig(prepareCatalog)
        , window(*machine, *catalog)
    {
    }

    template <typename T = QWidget>
    T *widget(QString const &name) const
    {
        T *const found = window.findChild<T *>(name);
        if (!found)
            qFatal("no widget %s", qPrintable(name));
        return found;
    }

    QString page() const { return window.stackedWidget()->currentWidget()->objectName(); }
    void showPage(QString const &name) { window.stackedWidget()->setCurrentWidget(widget(name)); }

    QString text(QString const &name) const
    {
        QWidget *const found = widget(name);
        if (auto const *label = qobject_cast<QLabel *>(found))
            return label->text();
        if (auto const *button = qobject_cast<QAbstractButton *>(found))
            return button->text();
        return QString();
    }

    // Not hidden on purpose; the page it is on need not be current.
    bool shown(QString const &name) const { return !widget(name)->isHidden(); }

    void changeLanguage()
    {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(&window, &change);
    }

    fwup::MainWindow window;
};
