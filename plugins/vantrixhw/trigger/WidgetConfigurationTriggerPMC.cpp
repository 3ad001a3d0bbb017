/*
 * Builds two line widgets, numbered from 1, and relays between them and the page. A controller
 * count goes to both lines, a record only to the line of its number. A change in a line leaves
 * through the editor's own signal, still carrying that line's number.
 */
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerPMC.h"

#include "plugins/vantrixhw/VantrixHwLogging.h"
#include "plugins/vantrixhw/trigger/WidgetConfigurationTriggerPMCLine.h"

#include <QGridLayout>
#include <QMap>
#include <QSpacerItem>

namespace {
constexpr int kLineCount = 2;
}

struct WidgetConfigurationTriggerPMC::Private {
    QMap<int, WidgetConfigurationTriggerPMCLine*> lines; // by line number; children of the editor
};

WidgetConfigurationTriggerPMC::WidgetConfigurationTriggerPMC(QWidget* parent)
    : WidgetConfigurationTriggerBase(parent), d(std::make_unique<Private>())
{
    auto* grid = new QGridLayout(this);
    for (int number = 1; number <= kLineCount; ++number) {
        auto* line = new WidgetConfigurationTriggerPMCLine(this);
        // Numbering a line makes it emit its defaults. The connection is made further down, so
        // building the editor passes nothing on.
        line->setLineIndex(number);
        d->lines.insert(number, line);
        grid->addWidget(line, 0, number - 1);
        if (!connect(line, SIGNAL(newTriggerCfg(tvTriggerConfigurationEx, int)), this,
                     SIGNAL(newTriggerCfg(tvTriggerConfigurationEx, int))))
            qCWarning(lcVantrixHw) << "could not connect PMC trigger line" << number;
    }
    // The lines keep their size at the top left.
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Expanding), 1, 2);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(1, 1);
}

WidgetConfigurationTriggerPMC::~WidgetConfigurationTriggerPMC() = default;

void WidgetConfigurationTriggerPMC::setCcCount(int count)
{
    for (WidgetConfigurationTriggerPMCLine* line : std::as_const(d->lines))
        line->setCcCount(count);
}

void WidgetConfigurationTriggerPMC::setTriggerCfg(tvTriggerConfigurationEx cfg, int index)
{
    // For a number without a line, such as 3, value() returns null and the record is dropped.
    if (WidgetConfigurationTriggerPMCLine* line = d->lines.value(index))
        line->setTriggerCfg(cfg);
}
