// Runs the update program as its main does, with the configuration file its test wrote. Once the
// window shows and the first refresh has listed the devices, it selects "QuadrelPocklet" and
// describes the page; given an address, it then types that address into the page, clicks
// "Update" and describes the page again. Then it closes the window, so the program saves its
// configuration and ends.
//
// Prints what it saw, one "key=value" a line: rows (name|version of each row, joined by ";"),
// first.* and second.* (the page: address, interface, hardware, serial, slots, mac), property
// (the application property "IpAddress" at the end), exit.
#include "apps/renovo/Renovo.h"
#include "apps/renovo/Scoutar.h"
#include "apps/renovo/tests/RenovoTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace renovotest;

namespace {

QString gSecondAddress;

void print(const QString& key, const QString& value)
{
    printValue(key.toUtf8().constData(), value);
}

void describePage(const QString& prefix, QWidget* page)
{
    if (!page || !page->inherits("Widget_Pocklet")) {
        print(prefix + ".page", page ? QString(page->metaObject()->className()) : QString("none"));
        return;
    }
    auto label = [page](const char* name) { return page->findChild<QLabel*>(name)->text(); };
    print(prefix + ".address", page->findChild<QLineEdit*>("lineEdit_Address")->text());
    print(prefix + ".interface", label("label_VersionInterface"));
    print(prefix + ".hardware", label("label_Hardware"));
    print(prefix + ".serial", page->findChild<QLineEdit*>("lineEdit_Serial")->text());
    print(prefix + ".slots", QStringList({label("label_nubbit_slot1"), label("label_nubbit_slot2"),
                                          label("label_nubbit_slot3"), label("label_nubbit_slot4")})
                                 .join(";"));
    print(prefix + ".mac", label("label_MacAddress"));
}

void drive(QMainWindow* window)
{
    Scoutar* model = modelOf(window);
    QStringList rows;
    int pocklet = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QString name = model->data(model->index(row, 0)).toString();
        rows << name + "|" + model->data(model->index(row, 1)).toString();
        if (name == "QuadrelPocklet" && pocklet < 0)
            pocklet = row;
    }
    print("rows", rows.join(";"));
    if (pocklet >= 0) {
        model->selectRow(pocklet);
        QWidget* page = window->centralWidget();
        describePage("first", page);
        if (!gSecondAddress.isEmpty() && page->inherits("Widget_Pocklet")) {
            auto* entry = page->findChild<QLineEdit*>("lineEdit_Address");
            entry->selectAll();
            QTest::keyClicks(entry, gSecondAddress);
            page->findChild<QPushButton*>("pushButton_SearchHw")->click();
            describePage("second", window->centralWidget());
        }
    }
    window->close();
}

class Watcher : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->inherits("ScoutarWidget") && !started_) {
            started_ = true;
            auto* window = static_cast<QMainWindow*>(watched);
            connect(
                modelOf(window), &Scoutar::hardwareSelected, window,
                [window] { QTimer::singleShot(0, window, [window] { drive(window); }); }, Qt::SingleShotConnection);
        }
        return false;
    }

private:
    bool started_ = false;
};

void prepare()
{
    watchApplication(new Watcher);
}

void collectProperty()
{
    print("property", qApp->property("IpAddress").toString());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        gSecondAddress = QString::fromLocal8Bit(argv[1]);
    qAddPreRoutine(prepare);
    qAddPostRoutine(collectProperty);
    int programArgc = 1;
    const int exitCode = Renovo::run(programArgc, argv);
    print("exit", QString::number(exitCode));
    return 0;
}
