#pragma once

// The driver's register map: every card register, controller register and configuration-space
// field the driver touches, as constant descriptors. Nothing is looked up at run time; each
// access routine is handed the descriptor it needs.

#include "protocol/DCanRegisters.h"
#include "protocol/ERayRegisters.h"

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
    REG_FLASH_ADDRESS = 0x160, // flash interface, first form: one word at a time
    REG_FLASH_WRITE_DATA = 0x164,
    REG_FLASH_CONTROL = 0x168,
    REG_FLASH_READ_DATA = 0x16C,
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
    REG_FLASH2_ADDRESS = 0x900, // flash interface, second form: words or 16-word blocks
    REG_FLASH2_CONTROL = 0x908,
    REG_FLASH2_READ_DATA = 0x90C,
    REG_FLASH2_WRITE_BLOCK = 0x910, // .. 0x94C
    REG_FLASH2_READ_BLOCK = 0x950,  // .. 0x98C
    REG_IMAGE_MODE = 0xA00,         // firmware image table of PMC II cards
    REG_IMAGE_SELECT = 0xA0C,
    REG_IMAGE_SELECTED = 0xA10,
    REG_IMAGE_LATCH = 0xA14,
    REG_IMAGE_HEADER = 0xAE0,  // + 32 n
    REG_IMAGE_VERSION = 0xAF8, // + 32 n
};

// Flash control and status (0x168, 0x908): an operation bit written alone starts it and reads as
// busy until it is done; the reset bit is held for a pulse; the top nibble of the second form
// selects its 16-word block mode.
inline constexpr uint32_t FLASH_CONTROL_READ = 1u << 0;
inline constexpr uint32_t FLASH_CONTROL_WRITE = 1u << 1;
inline constexpr uint32_t FLASH_CONTROL_ERASE = 1u << 2;
inline constexpr uint32_t FLASH_CONTROL_BUSY = 0x7;
inline constexpr uint32_t FLASH_CONTROL_RESET = 1u << 15;
inline constexpr uint32_t FLASH_CONTROL_BLOCK = 0xF0000000;
inline constexpr uint32_t FLASH_BLOCK_WORDS = 16;
inline constexpr uint32_t FLASH_SIZE_QUERY = 0xFFFFFFFF; // written to an address register, reads back the size
// Image table (PMC II).
inline constexpr uint32_t IMAGE_SLOT_STRIDE = 32;
inline constexpr uint32_t IMAGE_MODE_SELECTION = 1u << 0;
inline constexpr uint32_t IMAGE_SLOT_FIELD = 0xFF;
inline constexpr uint32_t IMAGE_LATCH = 1u << 0;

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

// Enable register (0x11C): the card's timer packets, and per FlexRay controller 0..3 its
// controller bit pair, its reception (monitoring) enable and its timer 0 interrupt enable.
inline constexpr uint32_t ENABLE_TIMER_PACKETS = 1u << 28;
inline constexpr uint32_t ENABLE_FR_PAIR[4] = {3u << 26, 3u << 24, 3u << 22, 3u << 20};
inline constexpr uint32_t ENABLE_FR_MONITORING[4] = {1u << 29, 1u << 30, 1u << 18, 1u << 19};
inline constexpr uint32_t ENABLE_FR_TIMER[4] = {1u << 15, 1u << 14, 1u << 16, 1u << 17};
// Timer period (0x154): the period field; all ones stops the card's timer packets.
inline constexpr uint32_t TIMER_PERIOD_FIELD = 0x00FFFFFF;
// Notification (0x170).
inline constexpr uint32_t NOTIFICATION_ENABLE = 1u << 31;
inline constexpr uint32_t NOTIFICATION_PERIOD = 0x0000FFFF;
// Controller strobes (0x144), each written alone: bit i resets FlexRay controller i, 0x10 << j CAN
// controller j, bit 15 the card's time stamp.
inline constexpr uint32_t CC_CONTROL_FR_STROBE = 1u << 0;
inline constexpr uint32_t CC_CONTROL_CAN_STROBE = 1u << 4;
inline constexpr uint32_t CC_CONTROL_TIMESTAMP_RESET = 1u << 15;
// Feature registers (0x54, 0x6C): four flags in bits 29, 30, 31, 28; bit 29 of 0x54 is the status flag.
inline constexpr uint32_t FEATURE_FLAG_BITS[4] = {29, 30, 31, 28};
inline constexpr uint32_t FEATURE_STATUS_FLAG = 1u << 29;
// Time stamp source (0x710): what mode 1 of the time-stamp configuration selects.
inline constexpr uint32_t TIMESTAMP_SOURCE_OFF = 0x00;
inline constexpr uint32_t TIMESTAMP_SOURCE_1 = 0x11;
inline constexpr uint32_t TIMESTAMP_SOURCE_2 = 0x12;
// Overflow resume (0x504).
inline constexpr uint32_t OVERFLOW_RESUME = 1u << 31;
// Transceiver register (0x17C): byte i belongs to FlexRay controller i; a set bit switches that
// channel's transceiver off.
inline constexpr uint32_t TRANSCEIVER_A = 1u << 0;
inline constexpr uint32_t TRANSCEIVER_B = 1u << 4;

// CAN controller registers (Bosch D_CAN), relative to the controller's block.
enum TvdCanRegister : uint32_t {
    CAN_CTL = BoschDCan::CTL,
    CAN_CFR = BoschDCan::CFR,
    CAN_FIFO_CONFIG = BoschDCan::FIFO_CONFIG,
};
inline constexpr uint32_t CAN_CTL_INIT = 1u << 0;
inline constexpr uint32_t CAN_CFR_RESET = 1u << 3; // cleared by the controller when done
inline constexpr uint32_t CAN_FIFO_ENABLE = 1u << 31;
inline constexpr uint32_t CAN_FIFO_OBJECT = 0x000000FF;

// FlexRay controller registers (Bosch E-Ray) and the card's additions in a controller's block.
enum TvdFrRegister : uint32_t {
    FR_LCK = BoschERay::LCK,
    FR_EIR = BoschERay::EIR,
    FR_SIR = BoschERay::SIR,
    FR_SUCC1 = BoschERay::SUCC1,
    FR_PRTC1 = BoschERay::PRTC1,
    FR_PRTC2 = BoschERay::PRTC2,
    FR_CCSV = BoschERay::CCSV,
    FR_GTUC7 = BoschERay::GTUC7,
    FR_MRC = BoschERay::MRC,
    FR_WRDS1 = BoschERay::WRDS_BASE + 4,
    FR_WRHS1 = BoschERay::WRHS1,
    FR_WRHS2 = BoschERay::WRHS2,
    FR_WRHS3 = BoschERay::WRHS3,
    FR_IBCM = BoschERay::IBCM,
    FR_IBCR = BoschERay::IBCR,
    FR_RDHS1 = BoschERay::RDHS_BASE + 4,
    FR_OBCM = BoschERay::OBCM,
    FR_OBCR = BoschERay::OBCR,
    FR_FILTER_ID = 0x780,        // hardware acceptance list: the id addressed
    FR_FILTER_MODE = 0x784,      // its channel mode
    FR_TRANSMIT_ID = 0x788,      // hardware transmit list: the id addressed
    FR_TRANSMIT_FLAGS = 0x78C,   // its channel flags
    FR_SELF_SYNC_UNIT = 0x800,   // the self-synchronisation unit's registers in controller 0's block
    FR_DESCRIPTOR = 0x1000,      // + 4 n: descriptor word of message buffer n
    FR_SELF_SYNC_DESCRIPTOR = 0x1200, // + 4 n: of self-synchronisation buffer n
};
inline constexpr uint32_t FR_SIR_TI0 = 0x100;
inline constexpr uint32_t FR_SIR_ALL = 0x0303FFFF;
inline constexpr uint32_t FR_EIR_ALL = 0x07070FFF;
inline constexpr uint32_t FR_LCK_UNLOCK_1 = 0xCE;
inline constexpr uint32_t FR_LCK_UNLOCK_2 = 0x31;
inline constexpr uint32_t FR_SUCC1_CMD = 0x0000000F;
inline constexpr uint32_t FR_SUCC1_PBSY = 1u << 7;
inline constexpr uint32_t FR_SUCC1_RESET_CONFIG = 0x0C401001; // reset value with command CONFIG
inline constexpr uint32_t FR_CCSV_POCS = 0x0000003F;
inline constexpr uint32_t FR_CCSV_WSV = 0x7u << 16;
inline constexpr uint32_t FR_PRTC1_RWP = 0x3Fu << 26;
inline constexpr uint32_t FR_GTUC7_NSS = 0x3FFu << 16;
inline constexpr uint32_t FR_MRC_FFB = 0xFFu << 8;
inline constexpr uint32_t FR_MRC_LCB = 0xFFu << 16;
inline constexpr uint32_t FR_MRC_SEC = 0x3u << 24;
inline constexpr uint32_t FR_MRC_SPLM = 1u << 26;
inline constexpr uint32_t FR_PRTC2_TXI = 0xFFu << 16;
inline constexpr uint32_t FR_PRTC2_TXL = 0x3Fu << 24;
inline constexpr uint32_t FR_IBCM_HEADER = 1u << 0;
inline constexpr uint32_t FR_IBCM_DATA_AND_REQUEST = 0x6; // load the data section, set the transmission request
inline constexpr uint32_t FR_IBCR_BUSY = 1u << 15;
inline constexpr uint32_t FR_OBCM_HEADER = 1u << 0;
inline constexpr uint32_t FR_OBCR_VIEW = 1u << 8;
inline constexpr uint32_t FR_OBCR_REQUEST = 1u << 9;
inline constexpr uint32_t FR_OBCR_BUSY = 1u << 15;

// E-Ray POC commands (SUCC1.CMD) and states (CCSV.POCS) the driver uses.
enum TvdPocCommand : uint32_t {
    POC_CMD_CONFIG = 1,
    POC_CMD_READY = 2,
    POC_CMD_WAKEUP = 3,
    POC_CMD_RUN = 4,
    POC_CMD_FREEZE = 7,
    POC_CMD_ALLOW_COLDSTART = 9,
    POC_CMD_MONITOR_MODE = 11,
    POC_CMD_CLEAR_RAMS = 12,
};
enum TvdPocState : uint32_t {
    POC_DEFAULT_CONFIG = 0,
    POC_READY = 1,
    POC_HALT = 4,
    POC_MONITOR_MODE = 5,
    POC_CONFIG = 15,
};
inline constexpr uint32_t FR_WSV_PATTERN_SENT = 6;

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

inline constexpr TVD_REGISTER_FIELD TimerPackets    {TVD_REGION_CARD, REG_ENABLE, ENABLE_TIMER_PACKETS, 0};
inline constexpr TVD_REGISTER_FIELD TimerPeriod     {TVD_REGION_CARD, REG_TIMER_PERIOD, TIMER_PERIOD_FIELD, 0};
inline constexpr TVD_REGISTER_FIELD NotificationOn  {TVD_REGION_CARD, REG_NOTIFICATION, NOTIFICATION_ENABLE, 0};
inline constexpr TVD_REGISTER_FIELD NotificationPeriod {TVD_REGION_CARD, REG_NOTIFICATION, NOTIFICATION_PERIOD, 0};
inline constexpr TVD_REGISTER_FIELD DmaHoldRequest  {TVD_REGION_CARD, REG_DMA_CONTROL, DMA_CONTROL_HOLD_REQUEST, 0};
inline constexpr TVD_REGISTER_FIELD DmaHeld         {TVD_REGION_CARD, REG_DMA_CONTROL, DMA_CONTROL_HELD, 0};
inline constexpr TVD_REGISTER_FIELD DmaBurstStart   {TVD_REGION_CARD, REG_DMA_BURST, DMA_BURST_START, 0};
inline constexpr TVD_REGISTER DataCount        {TVD_REGION_CARD, REG_DATA_COUNT};
inline constexpr TVD_REGISTER OverflowResume   {TVD_REGION_CARD, REG_OVERFLOW_RESUME};
inline constexpr TVD_REGISTER CcControl        {TVD_REGION_CARD, REG_CC_CONTROL};
inline constexpr TVD_REGISTER TimestampSource  {TVD_REGION_CARD, REG_TIMESTAMP_SOURCE};
inline constexpr TVD_REGISTER Timestamp64High  {TVD_REGION_CARD, REG_TIMESTAMP64_HIGH};
inline constexpr TVD_REGISTER Timestamp64Low   {TVD_REGION_CARD, REG_TIMESTAMP64_LOW};
inline constexpr TVD_REGISTER TriggerConfig    {TVD_REGION_CARD, REG_TRIGGER_CONFIG};
inline constexpr TVD_REGISTER TriggerControl   {TVD_REGION_CARD, REG_TRIGGER_CONTROL};
inline constexpr TVD_REGISTER TriggerLine1     {TVD_REGION_CARD, REG_TRIGGER_LINE_1};
inline constexpr TVD_REGISTER TriggerLine2     {TVD_REGION_CARD, REG_TRIGGER_LINE_2};
inline constexpr TVD_REGISTER Termination      {TVD_REGION_CARD, REG_BUS_TERMINATION};
inline constexpr TVD_REGISTER Notification     {TVD_REGION_CARD, REG_NOTIFICATION};
inline constexpr TVD_REGISTER PassiveMode      {TVD_REGION_CARD, REG_PASSIVE_MODE};
inline constexpr TVD_REGISTER CanPresent       {TVD_REGION_CARD, REG_CAN_PRESENT};
inline constexpr TVD_REGISTER Features1        {TVD_REGION_CARD, REG_FEATURES_1};
inline constexpr TVD_REGISTER Features2        {TVD_REGION_CARD, REG_FEATURES_2};
inline constexpr TVD_REGISTER_FIELD ImageMode     {TVD_REGION_CARD, REG_IMAGE_MODE, IMAGE_MODE_SELECTION, 0};
inline constexpr TVD_REGISTER_FIELD ImageSelect   {TVD_REGION_CARD, REG_IMAGE_SELECT, IMAGE_SLOT_FIELD, 0};
inline constexpr TVD_REGISTER_FIELD ImageSelected {TVD_REGION_CARD, REG_IMAGE_SELECTED, IMAGE_SLOT_FIELD, 0};
inline constexpr TVD_REGISTER_FIELD ImageLatch    {TVD_REGION_CARD, REG_IMAGE_LATCH, IMAGE_LATCH, 0};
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
