#pragma once

#include "interfaces/InterfacesGlobal.h"
#include "interfaces/TimingRegister.h"

#include <QAbstractListModel>
#include <QString>

class QWidget;

namespace iCadenzo {

// The CAN bit-timing calculator as other plug-ins see it: a list model of the register
// combinations that realise the current bus rate, with setters for each register value.
// The setters answer 0 when the value was taken or already held, 2 when it is out of range.
class TV_INTERFACES_EXPORT CadenzoIF : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    ~CadenzoIF() override;

    virtual QWidget* createWidget(QWidget* parent) = 0;
    virtual TimingRegister getConfiguration() = 0;

public slots:
    virtual int setSJW(int SJW) = 0;
    virtual int setBRP(int BRP) = 0;
    virtual int setTSeg1(int TSeg1) = 0;
    virtual int setTSeg2(int TSeg2) = 0;
    virtual int setSamplePoint(int SamplePoint) = 0;
    virtual int setBaudRate(int BaudRate) = 0;
    virtual int setConfig(TimingRegister cfg) = 0;
    virtual void setBaudRateFixed(bool fixed) = 0;
    virtual void emitUpdate() = 0;

    // Declared here only: a signal declared again in an implementation would be a second signal
    // that a consumer connected through this interface never hears.
signals:
    void updated();
    void newCFG(TimingRegister cfg);
};

// The plug-in's factory: one calculator model per request, and the language of its widgets.
class TV_INTERFACES_EXPORT CadenzoFactoryIF : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~CadenzoFactoryIF() override;

    virtual CadenzoIF* create(QObject* parent) = 0;
    // 1 when the language was installed, 0 when it has no translations (English stays).
    virtual int setLanguage(QString language) = 0;
};

} // namespace iCadenzo
