// The hardware browser over the update fixtures: plug-ins loaded in order, devices listed and
// selected, the program's configuration section saved and restored.
#include "apps/renovo/License.h"
#include "apps/renovo/Renovo.h"
#include "apps/renovo/Scoutar.h"
#include "apps/renovo/ScoutarWidget.h"
#include "apps/renovo/tests/RenovoTestSupport.h"
#include "apps/renovo/tests/ShellEnvironment.h"
#include "appservices/Configuration.h"
#include "testsupport/TestTime.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QMetaMethod>
#include <QDomDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace renovotest;

namespace {

// Properties of the application object, through which load() hands over the section's values and
// from which save() reads them. They outlive a model, so the fixture clears them before and after
// each test.
const char* const kProperties[] = {"Firmwarefile", "IpAddress", "Developermode"};

// Setting an invalid QVariant removes a dynamic property, so a later read is invalid and not
// merely empty; textProperty() and intProperty() depend on that difference.
void resetProperties()
{
    for (const char* name : kProperties)
        qApp->setProperty(name, QVariant());
}

// Gives -1 when the window has no slot with exactly this normalised signature.
int windowSlot(const char* signature)
{
    return ScoutarWidget::staticMetaObject.indexOfSlot(signature);
}

QStringList rowNames(const Scoutar& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.data(model.index(row, 0)).toString();
    return names;
}

// Walks from element to element, so text and comments between them do not count, and keeps the
// order of the document.
QStringList childTags(const QDomElement& element)
{
    QStringList tags;
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        tags << child.tagName();
    return tags;
}

// Each test starts without a configuration file, with no answer to the terms on record, the
// three properties unset and a fresh log object of the fixture; the model is the test's own.
class ScoutarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration file has to be gone before a model is built, because the constructor
        // restores its section from it.
        ASSERT_TRUE(shelltest::removeConfigFile());
        log_ = shelltest::newLog(&owner_);
        ASSERT_NE(log_, nullptr);
        // Must come before build(), since the constructor already writes its plug-in messages to
        // this object.
        Renovo::setLogObject(log_);
        resetProperties();
        License::getInstance()->setAccepted(false);
    }
    void TearDown() override
    {
        // The browser goes while its log object is still registered; only then is the log
        // withdrawn.
        model_.reset();
        Renovo::setLogObject(nullptr);
        resetProperties();
    }
    Scoutar& build()
    {
        // The new browser is constructed before the assignment destroys the old one, so a second
        // call in one test would have two alive for a moment.
        model_ = std::make_unique<Scoutar>();
        return *model_;
    }
    // Builds the browser over the default file `content`, answering the terms as `answer` says;
    // the number of terms dialogs shown.
    int buildFrom(const QByteArray& content, Answer answer)
    {
        // Both the file and the answerer must be ready before build(): the constructor reads the
        // section and may open the terms dialog itself. The check is an EXPECT because a function
        // that returns a value cannot use ASSERT.
        EXPECT_TRUE(shelltest::writeConfigFile(content));
        TermsAnswerer answerer(answer);
        build();
        return answerer.shown();
    }
    // A section element "Renovo" holding `children`, inside a document that lives with the test.
    QDomElement section(const QString& children)
    {
        // The fixture keeps one document at a time, so the next call of section() or saved()
        // replaces the one that this element belongs to.
        document_ = QDomDocument();
        EXPECT_TRUE(document_.setContent("<Renovo>" + children + "</Renovo>"));
        return document_.documentElement();
    }
    QDomElement saved(Scoutar& model)
    {
        // save() writes its elements into the node it is given, so the empty "Renovo" element is
        // made first and then handed back filled.
        document_ = QDomDocument();
        QDomNode node = document_.appendChild(document_.createElement("Renovo"));
        model.save(node);
        return node.toElement();
    }

    // Members are destroyed in reverse order, so the browser would go before this owner even
    // without TearDown().
    QObject owner_;
    iDiarex::DiarexIF* log_ = nullptr;
    std::unique_ptr<Scoutar> model_;
    QDomDocument document_;
};

// The signal's device type is written without its namespace, as the window's slot of the same name.
TEST_F(ScoutarTest, MetaObjectNamesTheSelectionAndCastsToTheSectionInterface)
{
    const QMetaObject& meta = Scoutar::staticMetaObject;
    EXPECT_STREQ(meta.className(), "Scoutar");
    QStringList methods;
    // Starting at the offset leaves out what the base classes declare, so the list holds the
    // class's own methods in the order of their declaration. The shorter logMessage is the same
    // signal with its last argument defaulted.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    EXPECT_EQ(methods, QStringList({"hardwareSelected(BrowserHardwareIF*)", "logMessage(QString,QString,int)",
                                    "logMessage(QString,QString)", "update()", "clear()"}));
    EXPECT_GE(windowSlot("hardwareSelected(BrowserHardwareIF*)"), 0);
    Scoutar& model = build();
    // The interface is a second base and may lie at another address than the model itself, so the
    // cast gives the pointer to compare with.
    EXPECT_EQ(model.qt_metacast("iSerialize"), static_cast<iSerialize*>(&model));
}

TEST_F(ScoutarTest, LoadsThePluginsThatServeInOrderAndListsTheirDevicesAtTheFirstRefresh)
{
    iUpdaterHardware::BrowserPluginIF* failing = shelltest::root("Failing");
    ASSERT_NE(failing, nullptr);
    // The plug-in's root outlives a single test and its counters run on, so later checks compare
    // with these starting values, not with zero.
    const int initCalls = failing->property("initCalls").toInt();
    const int listCalls = failing->property("listCalls").toInt();

    Scoutar& model = build();
    QSignalSpy selected(&model, &Scoutar::hardwareSelected);
    // NullRoot hands out no root and Vanished does not load: neither is named.
    EXPECT_EQ(shelltest::messages(log_), QStringList({"1|Renovo|Loading Hardware Plugins",
                                                      "1|Renovo|Loading Hardware Plugin 'Alpha (1.0.2.3)'",
                                                      "1|Renovo|Loading Hardware Plugin 'Beta (1.0.2.3)'",
                                                      "1|Renovo|Loading Hardware Plugin 'Failing (1.0.2.3)'",
                                                      "3|Failing|binding failed"}));
    EXPECT_EQ(failing->property("initCalls").toInt(), initCalls + 1);
    // Loading plug-ins lists no devices yet; that waits for a refresh, which needs the event loop
    // to run.
    EXPECT_EQ(model.rowCount(), 0);

    // wait() runs the event loop until the signal arrives or the limit passes. The spy was
    // attached after construction and still sees the first selection because the refresh is
    // delayed.
    ASSERT_TRUE(selected.wait(tvtest::guardMs(std::chrono::seconds(30))))
        << "the first refresh follows 50 ms after construction";
    // Alpha contributes two devices, Beta one and Failing none, in the order the plug-ins were
    // loaded: 2 + 1 + 0 is the 3 in the log message.
    EXPECT_EQ(rowNames(model), QStringList({"Alpha 1", "Alpha 2", "Beta 1"}));
    EXPECT_EQ(shelltest::messages(log_).last(), "1|Renovo|3 hardware found");
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<BrowserHardwareIF*>(), model.hardwareAt(0));
    // The root whose binding failed is asked like the others.
    EXPECT_EQ(failing->property("listCalls").toInt(), listCalls + 1);
}

TEST_F(ScoutarTest, DeviceMessagesReachTheLogView)
{
    Scoutar& model = build();
    // A direct call fills the list at once, so tests that are not about the delayed refresh need
    // no waiting.
    model.update();
    ASSERT_EQ(model.rowCount(), 3);
    firmwareReturn result = FirmwareOk;
    // Called by name through the meta object, which brings the return value back in result. It
    // starts as FirmwareOk so that the value expected next can only come from the call.
    ASSERT_TRUE(QMetaObject::invokeMethod(model.hardwareAt(2), "writeFirmware", Q_RETURN_ARG(firmwareReturn, result)));
    EXPECT_EQ(result, FirmwareNotSupported);
    EXPECT_EQ(shelltest::messages(log_).last(), "2|Beta|write Beta 1");
    // Without a level the message is logged with 1, as the start of the next expected line shows.
    emit model.logMessage("Renovo", "two arguments");
    EXPECT_EQ(shelltest::messages(log_).last(), "1|Renovo|two arguments");
}

TEST_F(ScoutarTest, EveryRefreshReplacesTheDevicesAndSelectsRowZero)
{
    Scoutar& model = build();
    model.update();
    // A QPointer turns null when its object is deleted. Comparing raw addresses would prove
    // nothing, as a new device may be given the old one's place.
    const QPointer<BrowserHardwareIF> first = model.hardwareAt(0);
    // The spies are attached after the first update(), so their counts belong to the second one
    // alone.
    QSignalSpy selected(&model, &Scoutar::hardwareSelected);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy aboutToChange(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    model.update();
    EXPECT_TRUE(first.isNull()) << "a refresh deletes the devices it lists";
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(layout.size(), 2) << "one for the emptied list, one for the new";
    EXPECT_EQ(aboutToChange.size(), 2);
    EXPECT_EQ(reset.size(), 2);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.at(0).at(0).value<BrowserHardwareIF*>(), model.hardwareAt(0));

    const QPointer<BrowserHardwareIF> kept = model.hardwareAt(1);
    model.clear();
    // Devices belong to the model: clear() deletes them, so a pointer from hardwareAt() must not
    // be kept across it or across a refresh.
    EXPECT_TRUE(kept.isNull());
    EXPECT_EQ(model.rowCount(), 0);
    // Two changes from the refresh and one from clear() make three.
    EXPECT_EQ(layout.size(), 3);
    EXPECT_EQ(selected.size(), 1) << "clearing selects nothing";
}

TEST_F(ScoutarTest, SelectRowAnnouncesTheDeviceOfARowOrNullOutsideTheList)
{
    Scoutar& model = build();
    model.update();
    QSignalSpy selected(&model, &Scoutar::hardwareSelected);
    // With three devices the valid rows are 0 to 2, so -1, 3 and 100 announce null. Row 0 stands
    // twice in a row to show that selecting the same row again still sends the signal.
    const struct {
        int row;
        int expectedRow; // -1: null
    } cases[] = {{-1, -1}, {3, -1}, {0, 0}, {0, 0}, {2, 2}, {1, 1}, {100, -1}};
    for (const auto& c : cases) {
        const qsizetype before = selected.size();
        model.selectRow(c.row);
        ASSERT_EQ(selected.size(), before + 1) << "row " << c.row << ": announced also when unchanged";
        BrowserHardwareIF* expected = c.expectedRow < 0 ? nullptr : model.hardwareAt(c.expectedRow);
        EXPECT_EQ(selected.last().at(0).value<BrowserHardwareIF*>(), expected) << "row " << c.row;
    }
}

TEST_F(ScoutarTest, IndexOfGivesTheRowOrTheRowCount)
{
    Scoutar& model = build();
    // Not found is reported as the row count, never as -1: 0 for the empty list here and 3 once
    // three devices are listed. A caller has to compare with rowCount().
    EXPECT_EQ(model.indexOf(nullptr), 0) << "empty list";
    model.update();
    EXPECT_EQ(model.indexOf(model.hardwareAt(1)), 1);
    EXPECT_EQ(model.indexOf(model.hardwareAt(2)), 2);
    EXPECT_EQ(model.indexOf(nullptr), 3);
    QObject owner;
    // A second listing makes separate device objects for another owner. They come from a plug-in
    // the model also lists, yet indexOf() does not find them, because it looks for the object
    // itself.
    const QList<BrowserHardwareIF*> others = shelltest::root("Beta")->getHardwareList(&owner);
    ASSERT_EQ(others.size(), 1);
    EXPECT_EQ(model.indexOf(others.first()), 3);
    EXPECT_EQ(model.hardwareAt(-1), nullptr);
    EXPECT_EQ(model.hardwareAt(3), nullptr);
}

TEST_F(ScoutarTest, TableAnswersTheNameAndVersionAsDisplayTextOnly)
{
    Scoutar& model = build();
    model.update();
    const QModelIndex top;
    EXPECT_EQ(model.rowCount(top), 3);
    // A table has no levels below its rows, and views that can show trees ask for this.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0) << "no rows below a row";
    EXPECT_EQ(model.columnCount(top), 2);

    // Column 0 is the device's name and column 1 its version, so row 1, column 1 is the version of
    // the second Alpha device. Other roles, and positions outside the three rows and two columns,
    // give an invalid value.
    const struct {
        QModelIndex index;
        int role;
        QVariant expected;
    } cases[] = {
        {model.index(0, 0), Qt::DisplayRole, "Alpha 1"},
        {model.index(1, 1), Qt::DisplayRole, "1.0.0.2"},
        {model.index(2, 0), Qt::DisplayRole, "Beta 1"},
        {model.index(2, 1), Qt::DisplayRole, "1.0.0.1"},
        {model.index(0, 0), Qt::EditRole, QVariant()},
        {model.index(0, 0), Qt::DecorationRole, QVariant()},
        {model.index(0, 1), Qt::ToolTipRole, QVariant()},
        {model.index(0, 2), Qt::DisplayRole, QVariant()}, // a third column is no index
        {model.index(3, 0), Qt::DisplayRole, QVariant()},
        {QModelIndex(), Qt::DisplayRole, QVariant()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model.data(c.index, c.role), c.expected)
            << c.index.row() << "," << c.index.column() << " role " << c.role;
    }

    EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);
    // The last flag tells a tree view that it need not look for children.
    EXPECT_EQ(model.flags(model.index(1, 1)),
              Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
}

// Headings are display text only: a text answered for the size hint role made a view's header
// take it as its size and show nothing.
TEST_F(ScoutarTest, HeadingsAreRowAndTheSectionNumberAsDisplayTextOnly)
{
    Scoutar& model = build();
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), "Row 0");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole), "Row 1");
    // Section 7 is answered although the list is empty: the heading is built from the number
    // alone, without a check against the model's size.
    EXPECT_EQ(model.headerData(7, Qt::Vertical, Qt::DisplayRole), "Row 7");
    for (int role : {int(Qt::SizeHintRole), int(Qt::EditRole), int(Qt::FontRole), int(Qt::TextAlignmentRole),
                     int(Qt::DecorationRole), int(Qt::ToolTipRole)})
        EXPECT_FALSE(model.headerData(0, Qt::Horizontal, role).isValid()) << "role " << role;
}

// A message handler is a plain function pointer, so the lambda installed below cannot capture a
// local list; the failures are gathered in this static one.
QStringList& modelTesterFailures()
{
    static QStringList failures;
    return failures;
}

TEST_F(ScoutarTest, ModelTesterFindsNoFaultThroughRefreshesAndClearing)
{
    Scoutar& model = build();
    // The list lasts as long as the process, so earlier entries are dropped first.
    modelTesterFailures().clear();
    // While this handler is installed, messages outside the model tester's category are dropped;
    // the previous handler is kept to be put back.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context,
                                                                 const QString& text) {
        if (QByteArray(context.category).startsWith("qt.modeltest"))
            modelTesterFailures() << text;
    });
    {
        // Warning mode reports a fault as a message, where the fatal mode would end the process.
        // The inner block destroys the tester before the old handler returns.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        // Fills an empty list, replaces a full one, empties it and fills it again, so the tester
        // watches each kind of change.
        model.update();
        model.selectRow(2);
        model.update();
        model.clear();
        model.update();
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(modelTesterFailures().isEmpty()) << modelTesterFailures().join('\n').toStdString();
}

// The section as the configuration hands it over; the terms dialog, when asked for, is declined.
struct LoadCase {
    // Ends the name of the generated test, so it takes letters, digits and underscores only.
    const char* name;
    const char* children;
    int dialogs;
    // No value means that the property was never set, which is not the same as an empty text: an
    // element without its attribute sets the property to an empty text.
    std::optional<QString> firmwareFile;
    std::optional<QString> ipAddress;
    std::optional<int> developermode;
    bool accepted;
};

// Keeps an unset property apart from one set to an empty text, which toString() alone would make
// look alike.
std::optional<QString> textProperty(const char* name)
{
    const QVariant value = qApp->property(name);
    return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<int> intProperty(const char* name)
{
    const QVariant value = qApp->property(name);
    return value.isValid() ? std::optional<int>(value.toInt()) : std::nullopt;
}

// The parameter comes through the interface class because ScoutarTest already brings the test
// base; TestWithParam would add a second one.
class ScoutarLoadTest : public ScoutarTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ScoutarLoadTest, AppliesTheElementsThenAsksForTermsWithoutAnAgreementOnRecord)
{
    const LoadCase& c = GetParam();
    // With no configuration file present the constructor has no section to apply, so the results
    // below come from the explicit load().
    Scoutar& model = build();
    QDomElement node = section(c.children);
    // The properties as they stand when the dialog shows: every element is applied before.
    std::optional<QString> firmwareAtDialog;
    TermsAnswerer answerer(Answer::Decline, [&](QDialog*) { firmwareAtDialog = textProperty("Firmwarefile"); });
    model.load(node);

    EXPECT_EQ(answerer.shown(), c.dialogs);
    // The callback fills the variable only when a dialog opens. In LaterElementWins none does, so
    // comparing the empty variable with "second" would fail.
    if (c.dialogs > 0) {
        EXPECT_EQ(firmwareAtDialog, c.firmwareFile);
    }
    EXPECT_EQ(textProperty("Firmwarefile"), c.firmwareFile);
    EXPECT_EQ(textProperty("IpAddress"), c.ipAddress);
    EXPECT_EQ(intProperty("Developermode"), c.developermode);
    // Becomes true through a LicenseShowed element; where the dialog appears it is declined, so
    // the record stays false.
    EXPECT_EQ(License::getInstance()->getAccepted(), c.accepted);
}

// For Developermode the element's presence counts and not its value: dev='0', dev='7' and no
// attribute all set the property to 1. LicenseShowed works in any position, and tag names are
// matched with their case, so firmwarefile is passed over.
INSTANTIATE_TEST_SUITE_P(
    Sections, ScoutarLoadTest,
    ::testing::Values(
        LoadCase{"OnlyLicenseShowed", "<LicenseShowed/>", 0, std::nullopt, std::nullopt, std::nullopt, true},
        LoadCase{"EverythingButLicenseShowed",
                 "<FirmwareFile path='/fw/a.fwf'/><IpAddress ip='10.1.2.3'/><Developermode dev='0'/>", 1,
                 QString("/fw/a.fwf"), QString("10.1.2.3"), 1, false},
        LoadCase{"LicenseShowedFirstAndDevelopermodeWithoutAttribute", "<LicenseShowed/><Developermode/>", 0,
                 std::nullopt, std::nullopt, 1, true},
        LoadCase{"DevelopermodeOfAnyValue", "<Developermode dev='7'/><LicenseShowed/>", 0, std::nullopt,
                 std::nullopt, 1, true},
        LoadCase{"MissingAttributesAreEmptyTexts", "<FirmwareFile/><IpAddress/><LicenseShowed/>", 0, QString(""),
                 QString(""), std::nullopt, true},
        LoadCase{"LaterElementWins",
                 "<FirmwareFile path='first'/><FirmwareFile path='second'/><LicenseShowed/>", 0,
                 QString("second"), std::nullopt, std::nullopt, true},
        LoadCase{"OtherNodesAreIgnored",
                 "text<Other path='x'/><!-- c --><firmwarefile path='case'/><LicenseShowed/>", 0, std::nullopt,
                 std::nullopt, std::nullopt, true},
        LoadCase{"EmptySection", "", 1, std::nullopt, std::nullopt, std::nullopt, false}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

TEST_F(ScoutarTest, LogSettingsGoToTheLogObjectAndAreIgnoredWithoutOne)
{
    Scoutar& model = build();
    QDomElement node = section("<DiarexConfig><Column width='250'/></DiarexConfig><LicenseShowed/>");
    model.load(node);
    // The log object counts how often it is handed settings, which shows that the section was
    // passed on exactly once.
    EXPECT_EQ(log_->property("loads").toInt(), 1);
    const QDomElement log = saved(model).firstChildElement("DiarexConfig");
    EXPECT_EQ(log.firstChildElement("Column").attribute("width"), "250");

    // Taken away from a browser that already exists: load() and save() look the log object up when
    // they run, so neither reaches it from here on.
    Renovo::setLogObject(nullptr);
    node = section("<DiarexConfig><Column width='300'/></DiarexConfig><LicenseShowed/>");
    model.load(node);
    EXPECT_EQ(log_->property("loads").toInt(), 1);
    const QDomElement empty = saved(model).firstChildElement("DiarexConfig");
    // Stops the test if the element is missing, because a null element has no children either and
    // the next line would pass for the wrong reason.
    ASSERT_FALSE(empty.isNull()) << "written without a log object too";
    EXPECT_FALSE(empty.hasChildNodes());
}

struct SaveCase {
    const char* name;
    // A QVariant, so that a case can leave the property unset or give it as a number or as a text.
    QVariant developermode;
    bool accepted;
    // The tags expected below the section, compared in order and in full.
    QStringList tags;
};

class ScoutarSaveTest : public ScoutarTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(ScoutarSaveTest, WritesTheLogThePropertiesAndTheAgreementInOrder)
{
    const SaveCase& c = GetParam();
    Scoutar& model = build();
    // Set after build(), so that they are the values in force when save() reads them.
    qApp->setProperty("Firmwarefile", "/fw/b.fwf");
    qApp->setProperty("Developermode", c.developermode);
    License::getInstance()->setAccepted(c.accepted);

    const QDomElement node = saved(model);
    EXPECT_EQ(childTags(node), c.tags);
    // The default "missing" tells an absent attribute from an empty one, which matters for the
    // unset address on the next line.
    EXPECT_EQ(node.firstChildElement("FirmwareFile").attribute("path", "missing"), "/fw/b.fwf");
    EXPECT_EQ(node.firstChildElement("IpAddress").attribute("ip", "missing"), "") << "unset: empty";
    // The attribute can be checked only in the cases that expect the element; the comparison of
    // tags above covers its absence.
    if (c.tags.contains("Developermode")) {
        EXPECT_EQ(node.firstChildElement("Developermode").attribute("dev"), "1");
    }
    EXPECT_FALSE(node.firstChildElement("LicenseShowed").hasAttributes());
}

// These three are written in each case, whether or not the properties are set.
const QStringList kAlways = {"DiarexConfig", "FirmwareFile", "IpAddress"};

// Developermode is written only for a value that reads as 1: 0 and 2 leave it out just as an unset
// property does, while the text "1" counts. When both optional elements are present, it stands
// before LicenseShowed.
INSTANTIATE_TEST_SUITE_P(
    Sections, ScoutarSaveTest,
    ::testing::Values(SaveCase{"Unset", QVariant(), false, kAlways},
                      SaveCase{"Zero", 0, false, kAlways},
                      SaveCase{"Two", 2, false, kAlways},
                      SaveCase{"One", 1, false, kAlways + QStringList{"Developermode"}},
                      SaveCase{"OneAsText", QString("1"), false, kAlways + QStringList{"Developermode"}},
                      SaveCase{"Agreed", QVariant(), true, kAlways + QStringList{"LicenseShowed"}},
                      SaveCase{"OneAndAgreed", 1, true, kAlways + QStringList{"Developermode", "LicenseShowed"}}),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

TEST_F(ScoutarTest, ConstructionRestoresTheSectionOfTheDefaultFileAndDestructionLeavesIt)
{
    // The answerer stands ready to decline, but LicenseShowed in the file means no dialog opens,
    // hence the count of 0 and the agreement found below.
    EXPECT_EQ(buildFrom("<Renovo_config_file><Renovo><FirmwareFile path='/fw/c.fwf'/><LicenseShowed/></Renovo>"
                        "</Renovo_config_file>",
                        Answer::Decline),
              0);
    EXPECT_EQ(textProperty("Firmwarefile"), QString("/fw/c.fwf"));
    EXPECT_TRUE(License::getInstance()->getAccepted());

    QTemporaryDir dir;
    const QString copy = dir.path() + "/copy.cfg";
    // save() returns the path it wrote, and the living browser adds its section, so the agreement
    // read from the default file must turn up in the copy.
    ASSERT_EQ(Configuration::Instance()->save(copy), copy);
    QFile written(copy);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("<LicenseShowed/>"));

    // Destroying the browser must end its part in the configuration. The second save shows this:
    // it still succeeds, but its document has no Renovo element.
    model_.reset();
    const QString after = dir.path() + "/after.cfg";
    ASSERT_EQ(Configuration::Instance()->save(after), after);
    QFile left(after);
    ASSERT_TRUE(left.open(QIODevice::ReadOnly));
    QDomDocument document;
    ASSERT_TRUE(document.setContent(&left));
    EXPECT_TRUE(document.documentElement().firstChildElement("Renovo").isNull())
        << "a destroyed browser has left the configuration";
}

TEST_F(ScoutarTest, SectionWithoutAgreementInTheDefaultFileAsksOnceDuringConstruction)
{
    // The section has an address but no LicenseShowed, so the constructor opens the dialog once.
    // Agreeing there puts the agreement on record, and the address is applied as well.
    EXPECT_EQ(buildFrom("<Renovo_config_file><Renovo><IpAddress ip='192.168.0.9'/></Renovo></Renovo_config_file>",
                        Answer::Agree),
              1);
    EXPECT_TRUE(License::getInstance()->getAccepted());
    EXPECT_EQ(textProperty("IpAddress"), QString("192.168.0.9"));
}

} // namespace
