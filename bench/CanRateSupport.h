#pragma once

// The worst case's CAN buses run at 1 Mbit/s, but a card object's CAN controllers start at the
// bit-timing calculator's default of 500 kbit/s, and the simulated bus runs at the rate of the
// controller listening to it: left alone, a card under the analyser would carry half the CAN frames
// the worst case has.

#include "interfaces/iSerialize.h"

#include <QDomDocument>
#include <QDomElement>

namespace tvbench {

// Sets every CAN controller of a card object to 1 Mbit/s (16 time quanta of the 16 MHz clock, no
// prescaler) through its configuration section, as a loaded configuration file would.
inline void CanAtOneMegabit(iSerialize& hardware)
{
    QDomDocument document;
    QDomElement root = document.createElement("Hardware");
    document.appendChild(root);
    QDomNode node = root;
    hardware.save(node);
    const QString tag = "CommunicationController";
    for (QDomElement controller = root.firstChildElement("HardwareChannelConfiguration").firstChildElement(tag);
         !controller.isNull(); controller = controller.nextSiblingElement(tag)) {
        if (controller.attribute("bustype").toInt() != 1)
            continue;
        controller.setAttribute("BRP", 0);
        controller.setAttribute("TSEG1", 10);
        controller.setAttribute("TSEG2", 3);
    }
    hardware.load(node);
}

} // namespace tvbench
