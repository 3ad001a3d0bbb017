#pragma once

// The driver's register map: every card register, controller register and configuration-space
// field the driver touches, as constant descriptors. Nothing is looked up at run time; each
// access routine is handed the descriptor it needs.

#include <cstdint>

// A whole 32-bit register.
struct TVD_REGISTER {
    uint32_t region; // 0 BAR0 card registers, 1 BAR1 controller window, 2/3 BAR2/BAR3
    uint32_t offset;
};
static_assert(sizeof(TVD_REGISTER) == 8);

// A field of contiguous bits; its value is (register & mask) >> lowest set bit of mask.
struct TVD_REGISTER_FIELD {
    uint32_t region;
    uint32_t offset;
    uint32_t mask;
    uint32_t padding;
};
static_assert(sizeof(TVD_REGISTER_FIELD) == 16);

// A field of a FlexRay controller register, relative to the controller's block.
struct TVD_CC_FIELD {
    uint32_t mask;
    uint32_t offset;
};
static_assert(sizeof(TVD_CC_FIELD) == 8);

enum TvdRegion : uint32_t {
    TVD_REGION_CARD = 0,       // BAR0
    TVD_REGION_CONTROLLER = 1, // BAR1
    TVD_REGION_BAR2 = 2,
    TVD_REGION_BAR3 = 3,
};

// Controller kinds for region-1 accesses.
enum TvdCcKind : uint32_t {
    TVD_CC_FLEXRAY = 0,
    TVD_CC_CAN = 1,
    TVD_CC_NONE = 0xFFFFFFFF, // card registers: kind and index are ignored
};

inline constexpr uint32_t kFrCcBlockSize = 0x4000;
inline constexpr uint32_t kCanCcBlockSize = 0x2000;
inline constexpr uint32_t kMaxFrCc = 4;
inline constexpr uint32_t kMaxCanCc = 8;

// Card registers in BAR0.
enum TvdCardRegister : uint32_t {
    REG_IDENT = 0x000, // identification (serial / card id source before tv::firmware::kTwoCountRegisters)
    REG_FIRMWARE_VERSION = 0x004,
    REG_VERSION2 = 0x008,
    REG_SERIAL_LOW = 0x018, // also the card-id source from tv::firmware::kTwoCountRegisters on
    REG_SERIAL_HIGH = 0x01C,
    REG_USER_CARD_ID = 0x020,
    REG_COUNTS_OLD = 0x038, // from tv::firmware::kCountRegister to before kTwoCountRegisters
    REG_COUNTS_1 = 0x040,
    REG_FEATURES_1 = 0x054,
    REG_COUNTS_2 = 0x058,
    REG_FEATURES_2 = 0x06C,
    REG_TRIGGER_LINE_1 = 0x070,
    REG_TRIGGER_LINE_2 = 0x078,
    REG_PASSIVE_MODE = 0x0D4,
    REG_CAN_PRESENT = 0x0D8,
    REG_DATA_COUNT = 0x0F8,
    REG_RX_CONTROL = 0x100,
    REG_RX_CONTROL_2 = 0x104,
    REG_BUS_TERMINATION = 0x10C,
    REG_CAUSE_1 = 0x114,
    REG_ENABLE = 0x11C,
    REG_HOST_TIME_LOW = 0x120,
    REG_HOST_TIME_HIGH = 0x124,
    REG_TIMESTAMP = 0x140,
    REG_CC_CONTROL = 0x144,
    REG_TRIGGER_CONFIG = 0x148,
    REG_TRIGGER_CONTROL = 0x14C,
    REG_TIMER_PERIOD = 0x154,
    REG_NOTIFICATION = 0x170,
    REG_TRANSCEIVER = 0x17C,
    REG_DMA_CONTROL = 0x500,
    REG_OVERFLOW_RESUME = 0x504,
    REG_DMA_ADDRESS_LOW = 0x510,
    REG_DMA_ADDRESS_HIGH = 0x514,
    REG_DMA_SIZE = 0x518,
    REG_DMA_BURST = 0x51C,
    REG_DMA_INT_CONFIG = 0x520,
    REG_CAUSE_2 = 0x524,
    REG_LEVEL_THRESHOLD = 0x550,
    REG_RING_WRITE_POS = 0x570,
    REG_RING_READ_POS = 0x574,
    REG_TIMESTAMP64_HIGH = 0x700,
    REG_TIMESTAMP64_LOW = 0x704,
    REG_TIMESTAMP_SOURCE = 0x710,
};

// Counts registers (0x40, 0x58).
inline constexpr uint32_t COUNTS_FR = 0x00F;
inline constexpr uint32_t COUNTS_CAN = 0x0F0;
inline constexpr uint32_t COUNTS_SELF_SYNC = 0xF00;
// Old counts register (0x38).
inline constexpr uint32_t COUNTS_OLD_FR = 0x0000000F;
inline constexpr uint32_t COUNTS_OLD_CAN = 0x00000F00;
inline constexpr uint32_t COUNTS_OLD_RES1 = 0x000F0000;
inline constexpr uint32_t COUNTS_OLD_RES2 = 0x0F000000;
// Receive control (0x100).
inline constexpr uint32_t RX_CONTROL_CONTINUE = 1u << 31;
inline constexpr uint32_t RX_CONTROL_RESET = 1u << 30;
inline constexpr uint32_t RX_CONTROL_BIT28 = 1u << 28;
inline constexpr uint32_t RX_CONTROL_IFV2 = 1u << 27;
inline constexpr uint32_t RX_CONTROL_PENDING = 0x001FFFFF;
// Enable register (0x11C): bits 14..30 are every reception, timer and controller enable.
inline constexpr uint32_t ENABLE_ALL_CC = 0x7FFFC000;
// DMA control (0x500).
inline constexpr uint32_t DMA_CONTROL_ENABLE = 0x00000003;
inline constexpr uint32_t DMA_CONTROL_AUTO = 0x00000001;
inline constexpr uint32_t DMA_CONTROL_MANUAL = 0x00000003;
inline constexpr uint32_t DMA_CONTROL_HOLD_REQUEST = 1u << 16;
inline constexpr uint32_t DMA_CONTROL_HELD = 1u << 17;
// DMA interrupt configuration (0x520).
inline constexpr uint32_t DMA_INT_OVERFLOW = 1u << 0;
inline constexpr uint32_t DMA_INT_LEVEL = 1u << 5;
inline constexpr uint32_t DMA_INT_GLOBAL = 1u << 31;
// Cause register 2 (0x524).
inline constexpr uint32_t CAUSE2_OVERFLOW = 1u << 0;
inline constexpr uint32_t CAUSE2_LEVEL = 1u << 5;
// Cause register 1 (0x114): only causes of these bits are the driver's.
inline constexpr uint32_t CAUSE1_HANDLED = 0xFFFF0008;
// Manual DMA burst (0x51C).
inline constexpr uint32_t DMA_BURST_LENGTH = 0x3FFFFFFF;
inline constexpr uint32_t DMA_BURST_START = 1u << 31;

// CAN controller registers (Bosch D_CAN), relative to the controller's block.
enum TvdCanRegister : uint32_t {
    CAN_CTL = 0x00,
};
inline constexpr uint32_t CAN_CTL_INIT = 1u << 0;

// FlexRay controller registers (Bosch E-Ray) used by the interrupt path.
enum TvdFrRegister : uint32_t {
    FR_SIR = 0x24,
};
inline constexpr uint32_t FR_SIR_TI0 = 0x100;

// PCI configuration space.
enum TvdConfigRegister : uint32_t {
    CFG_ID = 0x00,
    CFG_COMMAND = 0x04,
    CFG_BAR0 = 0x10,
    CFG_BAR1 = 0x14,
    CFG_BAR2 = 0x18,
    CFG_BAR3 = 0x1C,
    CFG_INTERRUPT_LINE = 0x3C,
    CFG_BRIDGE_ACK = 0x68,    // Cardbus cards
    CFG_BRIDGE_ENABLE = 0x6C, // Cardbus cards
};
inline constexpr uint32_t CFG_COMMAND_MEM_IO_MASTER = 7; // memory, I/O and bus-master enable

namespace tvdRegisterMap {

// clang-format off
inline constexpr TVD_REGISTER Ident            {TVD_REGION_CARD, REG_IDENT};
inline constexpr TVD_REGISTER FirmwareVersion  {TVD_REGION_CARD, REG_FIRMWARE_VERSION};
inline constexpr TVD_REGISTER Version2         {TVD_REGION_CARD, REG_VERSION2};
inline constexpr TVD_REGISTER SerialLow        {TVD_REGION_CARD, REG_SERIAL_LOW};
inline constexpr TVD_REGISTER SerialHigh       {TVD_REGION_CARD, REG_SERIAL_HIGH};
inline constexpr TVD_REGISTER UserCardId       {TVD_REGION_CARD, REG_USER_CARD_ID};
inline constexpr TVD_REGISTER RxControl        {TVD_REGION_CARD, REG_RX_CONTROL};
inline constexpr TVD_REGISTER RxControl2       {TVD_REGION_CARD, REG_RX_CONTROL_2};
inline constexpr TVD_REGISTER Cause1           {TVD_REGION_CARD, REG_CAUSE_1};
inline constexpr TVD_REGISTER Enable           {TVD_REGION_CARD, REG_ENABLE};
inline constexpr TVD_REGISTER Timestamp        {TVD_REGION_CARD, REG_TIMESTAMP};
inline constexpr TVD_REGISTER Transceiver      {TVD_REGION_CARD, REG_TRANSCEIVER};
inline constexpr TVD_REGISTER DmaControl       {TVD_REGION_CARD, REG_DMA_CONTROL};
inline constexpr TVD_REGISTER DmaAddressLow    {TVD_REGION_CARD, REG_DMA_ADDRESS_LOW};
inline constexpr TVD_REGISTER DmaAddressHigh   {TVD_REGION_CARD, REG_DMA_ADDRESS_HIGH};
inline constexpr TVD_REGISTER DmaSize          {TVD_REGION_CARD, REG_DMA_SIZE};
inline constexpr TVD_REGISTER DmaBurst         {TVD_REGION_CARD, REG_DMA_BURST};
inline constexpr TVD_REGISTER DmaIntConfig     {TVD_REGION_CARD, REG_DMA_INT_CONFIG};
inline constexpr TVD_REGISTER Cause2           {TVD_REGION_CARD, REG_CAUSE_2};
inline constexpr TVD_REGISTER LevelThreshold   {TVD_REGION_CARD, REG_LEVEL_THRESHOLD};
inline constexpr TVD_REGISTER RingWritePos     {TVD_REGION_CARD, REG_RING_WRITE_POS};
inline constexpr TVD_REGISTER RingReadPos      {TVD_REGION_CARD, REG_RING_READ_POS};

inline constexpr TVD_REGISTER_FIELD CountsOldFr     {TVD_REGION_CARD, REG_COUNTS_OLD, COUNTS_OLD_FR, 0};
inline constexpr TVD_REGISTER_FIELD CountsOldCan    {TVD_REGION_CARD, REG_COUNTS_OLD, COUNTS_OLD_CAN, 0};
inline constexpr TVD_REGISTER_FIELD Counts1Fr       {TVD_REGION_CARD, REG_COUNTS_1, COUNTS_FR, 0};
inline constexpr TVD_REGISTER_FIELD Counts1Can      {TVD_REGION_CARD, REG_COUNTS_1, COUNTS_CAN, 0};
inline constexpr TVD_REGISTER_FIELD Counts1SelfSync {TVD_REGION_CARD, REG_COUNTS_1, COUNTS_SELF_SYNC, 0};
inline constexpr TVD_REGISTER_FIELD Counts2Fr       {TVD_REGION_CARD, REG_COUNTS_2, COUNTS_FR, 0};
inline constexpr TVD_REGISTER_FIELD Counts2Can      {TVD_REGION_CARD, REG_COUNTS_2, COUNTS_CAN, 0};
inline constexpr TVD_REGISTER_FIELD Counts2SelfSync {TVD_REGION_CARD, REG_COUNTS_2, COUNTS_SELF_SYNC, 0};
inline constexpr TVD_REGISTER_FIELD RxReset         {TVD_REGION_CARD, REG_RX_CONTROL, RX_CONTROL_RESET, 0};
inline constexpr TVD_REGISTER_FIELD EnableAllCc     {TVD_REGION_CARD, REG_ENABLE, ENABLE_ALL_CC, 0};
inline constexpr TVD_REGISTER_FIELD DmaEnable       {TVD_REGION_CARD, REG_DMA_CONTROL, DMA_CONTROL_ENABLE, 0};
inline constexpr TVD_REGISTER_FIELD DmaAutoEnable   {TVD_REGION_CARD, REG_DMA_CONTROL, DMA_CONTROL_AUTO, 0};
inline constexpr TVD_REGISTER_FIELD DmaIntGlobal    {TVD_REGION_CARD, REG_DMA_INT_CONFIG, DMA_INT_GLOBAL, 0};
inline constexpr TVD_REGISTER_FIELD DmaIntOverflow  {TVD_REGION_CARD, REG_DMA_INT_CONFIG, DMA_INT_OVERFLOW, 0};
inline constexpr TVD_REGISTER_FIELD DmaIntLevel     {TVD_REGION_CARD, REG_DMA_INT_CONFIG, DMA_INT_LEVEL, 0};

inline constexpr TVD_REGISTER CanControl {TVD_REGION_CONTROLLER, CAN_CTL};
inline constexpr TVD_REGISTER FrSir      {TVD_REGION_CONTROLLER, FR_SIR};

// Configuration space: the region is ignored, the offset is a configuration-space offset.
inline constexpr TVD_REGISTER_FIELD CfgDeviceId      {0, CFG_ID, 0xFFFF0000, 0};
inline constexpr TVD_REGISTER_FIELD CfgVendorId      {0, CFG_ID, 0x0000FFFF, 0};
inline constexpr TVD_REGISTER_FIELD CfgCommand       {0, CFG_COMMAND, 0x0000FFFF, 0};
inline constexpr TVD_REGISTER_FIELD CfgBar0          {0, CFG_BAR0, 0xFFFFFFFF, 0};
inline constexpr TVD_REGISTER_FIELD CfgInterruptLine {0, CFG_INTERRUPT_LINE, 0x000000FF, 0};
inline constexpr TVD_REGISTER_FIELD CfgBridgeAck     {0, CFG_BRIDGE_ACK, 1u << 15, 0};
inline constexpr TVD_REGISTER_FIELD CfgBridgeEnable  {0, CFG_BRIDGE_ENABLE, 1u << 15, 0};
// clang-format on

} // namespace tvdRegisterMap
