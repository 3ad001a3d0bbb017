#pragma once

#include "interfaces/SievexIF.h"

#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// A packet filter for the trace's tests. While started it accepts every packet, or answers what
// `script` says; with a `limit` it behaves as the real filter at its limit of accepted packets:
// the packet that would pass the limit stops it, emits pause(true) and is rejected; or, with
// `pausesAccepting`, the packet that reaches the limit stops it, emits pause(true) and is accepted.
// It counts what the trace asks of it, and keeps its rules as one attribute.
class FakeFilter : public iSievex::SievexIF {
    Q_OBJECT
public:
    static constexpr qint32 kVersion = 0x01000002;

    explicit FakeFilter(QObject* parent = nullptr);
    ~FakeFilter() override;

    void showDialog(QWidget* parent) override;
    void save(QDomNode& node) override;
    void load(const QDomNode& node) override;
    bool accept(TarvicPacket* packet) override;
    void monitoringStart() override;
    void monitoringStop() override;

    std::function<bool(TarvicPacket*)> script;
    int limit = -1;
    bool pausesAccepting = false;
    bool started = false;
    int accepted = 0;
    int asked = 0;
    int starts = 0;
    int stops = 0;
    int dialogs = 0;
    QPointer<QWidget> dialogParent;
    QString rules = QStringLiteral("all");
    QStringList loads;
};

// Makes FakeFilters and remembers the last one; its version is the one the trace accepts.
class FakeFilterFactory : public iSievex::SievexFactoryIF {
public:
    iSievex::SievexIF* create(QObject* parent) override;
    qint32 version() override { return version_; }

    qint32 version_ = FakeFilter::kVersion;
    QPointer<FakeFilter> last;
    int made = 0;
};
