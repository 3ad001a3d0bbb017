<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_GB">
<context>
    <name>CadenzoWidget</name>
    <message>
        <source>toolTipBaudrate.</source>
        <translation>Baudrate in kBaud.
Valid range is 1 to 1000.
Other values may work but are not safe to use.</translation>
    </message>
    <message>
        <source>toolTipSamplePoint.</source>
        <translation>Sampeloint of the current configuration.</translation>
    </message>
    <message>
        <source>toolTipBRP (min %1)(max %2).</source>
        <translation>Bit Rate Prescaler.
Valid range is %1-%2.</translation>
    </message>
    <message>
        <source>toolTipTSeg1 (min %1)(max %2).</source>
        <translation>CAN Time Segment 1.
Valid range is %1-%2.</translation>
    </message>
    <message>
        <source>toolTipTSeg2 (min %1)(max %2).</source>
        <translation>CAN Time Segment 2.
Valid range is %1-%2.</translation>
    </message>
    <message>
        <source>toolTipSJW (min %1)(max %2).</source>
        <translation>Snyc Jump Width
Valid range is %1-%2.
Must not be larger than TSeg1 and TSeg2.</translation>
    </message>
    <message>
        <source>toolTipRegisterList</source>
        <translation>List of possible configurations that match the given baudrate.
BRP  = Baudrateprescaler
TSeg1 = Timesegement 1
TSeg2 = Timesegement 2
SP = Samplepoint</translation>
    </message>
</context>
</TS>
