<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CadenzoWidget</name>
    <message>
        <source>toolTipBaudrate.</source>
        <translation>Baudrate in kBaud.
Gültige Werte sind 1 bis 1000.
Andere Werte können funktionieren,
sind aber ausserhalb der Spezifikation.</translation>
    </message>
    <message>
        <source>toolTipSamplePoint.</source>
        <translation>Abtastpunkt der aktuellen Konfiguration.</translation>
    </message>
    <message>
        <source>toolTipBRP (min %1)(max %2).</source>
        <translation>Bit Rate Prescaler.
Gültige Werte sind %1-%2.</translation>
    </message>
    <message>
        <source>toolTipTSeg1 (min %1)(max %2).</source>
        <translation>CAN Time Segment 1.
Gültige Werte sind %1-%2.</translation>
    </message>
    <message>
        <source>toolTipTSeg2 (min %1)(max %2).</source>
        <translation>CAN Time Segment 2.
Gültige Werte sind %1-%2.</translation>
    </message>
    <message>
        <source>toolTipSJW (min %1)(max %2).</source>
        <translation>Snyc Jump Width.
Gültige Werte sind %1-%2.</translation>
    </message>
    <message>
        <source>toolTipRegisterList</source>
        <translation>Liste aller Registerkombinationen die die eingegebene Baudrate realisieren.
BRP  = Baudrateprescaler
TSeg1 = Timesegement 1
TSeg2 = Timesegement 2
SP = Abtastpunkt</translation>
    </message>
</context>
</TS>
