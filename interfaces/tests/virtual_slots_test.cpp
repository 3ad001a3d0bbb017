// The interface classes keep the slots of their tables of virtual functions that plug-ins in use
// were compiled against (tests/FrozenInterfaces.h): a plug-in is found by interface name and
// version, and a host that calls it through a slot that moved calls another function.

#include "interfaces/BrowserHardwareIF.h"
#include "interfaces/BrowserPluginIF.h"
#include "interfaces/CadenzoIF.h"
#include "interfaces/DataSinkIF.h"
#include "interfaces/DataSourceIF.h"
#include "interfaces/DiarexIF.h"
#include "interfaces/FirmwareIF.h"
#include "interfaces/FirmwareImage.h"
#include "interfaces/ItemDelegateComboBoxIF.h"
#include "interfaces/LedgeroIF.h"
#include "interfaces/MantletIF.h"
#include "interfaces/MonitoringIF.h"
#include "interfaces/MultiItemDelegateIF.h"
#include "interfaces/NuvelGUIExtensionsFactoryIF.h"
#include "interfaces/SievexIF.h"
#include "interfaces/SpinBox64BitIF.h"
#include "interfaces/VantrixHardwareIF.h"
#include "interfaces/iPlugin.h"
#include "interfaces/iSerialize.h"
#include "interfaces/iStylePlugin.h"
#include "interfaces/tests/FrozenInterfaces.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// A pointer to a member function as this platform's C++ ABI (Itanium) holds it: for a virtual
// function 1 + the byte offset of its slot in the table, and the offset added to the object's
// address first, that of the base whose table holds the slot.
struct Slot {
    std::uintptr_t index;
    std::ptrdiff_t adjustment;

    bool isVirtual() const { return (index & 1) != 0; }
    std::ptrdiff_t offset() const { return std::ptrdiff_t(index) - 1; }
    bool operator==(const Slot&) const = default;
};

std::string Where(const Slot& slot)
{
    if (!slot.isVirtual())
        return "no virtual function";
    return "table byte " + std::to_string(slot.offset()) + " of the base at byte " + std::to_string(slot.adjustment);
}

void PrintTo(const Slot& slot, std::ostream* out)
{
    *out << Where(slot);
}

template <class Class, class Function>
using Member = Function Class::*;

template <class Class, class Function>
Slot SlotOf(Member<Class, Function> member)
{
    static_assert(sizeof member == sizeof(Slot), "a pointer to a member function of the Itanium C++ ABI");
    Slot slot;
    std::memcpy(static_cast<void*>(&slot), &member, sizeof slot);
    return slot;
}

// The end of a class's own table: where a virtual function that a class derived from it declares goes.
template <class Class>
struct TableEnd : Class {
    virtual void tableEnd() = 0;
};

template <class Class>
std::ptrdiff_t EndOf()
{
    return SlotOf<TableEnd<Class>, void()>(&TableEnd<Class>::tableEnd).offset();
}

// A virtual function in the class as it is and in the copy.
struct Function {
    std::string name;
    Slot now;
    Slot then;
};

struct Interface {
    std::string name;
    std::vector<Function> functions;
    std::ptrdiff_t end;       // of the class's table as it is
    std::ptrdiff_t frozenEnd; // of the copy's
    // Slots the class has taken since, each after the old ones.
    int added;
};

#define TV_SLOT_OWN(name, ...)                                                                                         \
    functions.push_back({#name, SlotOf<Now, std::type_identity_t<__VA_ARGS__>>(&Now::name),                            \
                         SlotOf<Then, std::type_identity_t<__VA_ARGS__>>(&Then::name)});
#define TV_SLOT_VIA(base, name, ...)                                                                                   \
    functions.push_back({#base "::" #name,                                                                             \
                         SlotOf<Now, std::type_identity_t<__VA_ARGS__>>(                                               \
                             Member<::base, std::type_identity_t<__VA_ARGS__>>(&::base::name)),                        \
                         SlotOf<Then, std::type_identity_t<__VA_ARGS__>>(                                              \
                             Member<::frozen::base, std::type_identity_t<__VA_ARGS__>>(&::frozen::base::name))});
#define TV_INTERFACE(Class, LIST, added)                                                                               \
    [] {                                                                                                               \
        using Now = ::Class;                                                                                           \
        using Then = ::frozen::Class;                                                                                  \
        std::vector<Function> functions;                                                                               \
        LIST(TV_SLOT_OWN, TV_SLOT_VIA)                                                                                 \
        return Interface{#Class, functions, EndOf<Now>(), EndOf<Then>(), added};                                       \
    }()

const std::vector<Interface>& Interfaces()
{
    static const std::vector<Interface> interfaces{
        TV_INTERFACE(iData::DataSinkIF, TV_FROZEN_DATA_SINK_IF, 0),
        TV_INTERFACE(iData::DataSourceIF, TV_FROZEN_DATA_SOURCE_IF, 0),
        TV_INTERFACE(iData::MonitoringIF, TV_FROZEN_MONITORING_IF, 0),
        TV_INTERFACE(iSerialize, TV_FROZEN_SERIALIZE, 0),
        TV_INTERFACE(iVantrixHardware::VantrixHardwareIF, TV_FROZEN_VANTRIX_HARDWARE_IF, 0),
        TV_INTERFACE(iVantrixHardware::VantrixHardwareFactoryIF, TV_FROZEN_VANTRIX_HARDWARE_FACTORY_IF, 0),
        TV_INTERFACE(iLedgero::LedgeroIF, TV_FROZEN_LEDGERO_IF, 0),
        TV_INTERFACE(iLedgero::LedgeroFactoryIF, TV_FROZEN_LEDGERO_FACTORY_IF, 0),
        TV_INTERFACE(iSievex::SievexIF, TV_FROZEN_SIEVEX_IF, 0),
        TV_INTERFACE(iSievex::SievexFactoryIF, TV_FROZEN_SIEVEX_FACTORY_IF, 0),
        TV_INTERFACE(iDiarex::DiarexIF, TV_FROZEN_DIAREX_IF, 0),
        TV_INTERFACE(iDiarex::DiarexFactoryIF, TV_FROZEN_DIAREX_FACTORY_IF, 0),
        TV_INTERFACE(iNuvelGUIExtensions::NuvelGUIExtensionsFactoryIF, TV_FROZEN_NUVEL_GUI_EXTENSIONS_FACTORY_IF, 0),
        TV_INTERFACE(iNuvelGUIExtensions::SpinBox64BitIF, TV_FROZEN_SPIN_BOX_64_BIT_IF, 0),
        TV_INTERFACE(iNuvelGUIExtensions::ItemDelegateComboBoxIF, TV_FROZEN_ITEM_DELEGATE_COMBO_BOX_IF, 0),
        TV_INTERFACE(iNuvelGUIExtensions::MultiItemDelegateIF, TV_FROZEN_MULTI_ITEM_DELEGATE_IF, 0),
        TV_INTERFACE(iCadenzo::CadenzoIF, TV_FROZEN_CADENZO_IF, 0),
        TV_INTERFACE(iCadenzo::CadenzoFactoryIF, TV_FROZEN_CADENZO_FACTORY_IF, 0),
        TV_INTERFACE(iMantlet::MantletIF, TV_FROZEN_MANTLET_IF, 0),
        TV_INTERFACE(iPlugin, TV_FROZEN_PLUGIN, 0),
        TV_INTERFACE(iStylePlugin::StylePluginIF, TV_FROZEN_STYLE_PLUGIN_IF, 0),
        TV_INTERFACE(iUpdaterHardware::BrowserHardwareIF, TV_FROZEN_BROWSER_HARDWARE_IF, 0),
        TV_INTERFACE(iUpdaterHardware::BrowserPluginIF, TV_FROZEN_BROWSER_PLUGIN_IF, 0),
        TV_INTERFACE(iFirmware::FirmwareIF, TV_FROZEN_FIRMWARE_IF, 0),
        TV_INTERFACE(iFirmware::FirmwareFactoryIF, TV_FROZEN_FIRMWARE_FACTORY_IF, 0),
        TV_INTERFACE(FirmwareImage, TV_FROZEN_FIRMWARE_IMAGE, 0),
    };
    return interfaces;
}

// A host calls a plug-in built before through the slot the copy gives; the class as it is must
// have the same function there, through the same base.
TEST(VirtualSlots, EveryVirtualFunctionSitsInTheSlotPlugInsBuiltBeforeHaveItIn)
{
    for (const Interface& face : Interfaces()) {
        SCOPED_TRACE(face.name);
        for (const Function& function : face.functions) {
            ASSERT_TRUE(function.then.isVirtual()) << function.name << " of the copy";
            EXPECT_EQ(function.now, function.then) << face.name << "::" << function.name << " moved";
        }
    }
}

// With every old function in its slot, the old slots are taken: a function added has none before
// the last old one. The class's table is as long as before, but for the functions it counts as
// added since (after the old ones); an ability added is better found through the meta-object.
TEST(VirtualSlots, NoInterfaceHasMoreSlotsThanBeforeButThoseItCountsAsAdded)
{
    for (const Interface& face : Interfaces()) {
        EXPECT_EQ(face.end, face.frozenEnd + face.added * std::ptrdiff_t(sizeof(void*)))
            << face.name << " has " << (face.end - face.frozenEnd) / std::ptrdiff_t(sizeof(void*))
            << " virtual slots more than plug-ins built before know of, and counts " << face.added << " as added";
    }
}

} // namespace
