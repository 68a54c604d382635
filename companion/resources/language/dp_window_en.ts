<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>DpWindow</name>
    <message>
        <source>VemoVR Lumeno DP</source>
        <translation>Vemo Game Lumeno-DP</translation>
    </message>
    <message>
        <source>USB Connection</source>
        <translation>USB Connection</translation>
    </message>
    <message>
        <source>DP Connection</source>
        <translation>DP Connection</translation>
    </message>
    <message>
        <source>Open SteamVR</source>
        <translation>Open SteamVR</translation>
    </message>
    <message>
        <source>• Controller mode</source>
        <translation>• Controller mode</translation>
    </message>
    <message>
        <source>standard</source>
        <translation>standard</translation>
    </message>
    <message>
        <source>joystick</source>
        <translation>joystick</translation>
    </message>
    <message>
        <source>touchpad</source>
        <translation>touchpad</translation>
    </message>
    <message>
        <source>• Languages</source>
        <translation>• Languages</translation>
    </message>
    <message>
        <source>Chinese</source>
        <translation>Chinese</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>• Microphone</source>
        <translation>• Microphone</translation>
    </message>
    <message>
        <source>Version:</source>
        <translation>Version:</translation>
    </message>
    <message>
        <source>SteamVR is not installed</source>
        <translation>SteamVR not installed</translation>
    </message>
    <message>
        <source>SteamVR Driver is not installed</source>
        <translation>SteamVR driver is not installed</translation>
    </message>
    <message>
        <source>Restart SteamVR</source>
        <translation>Restart SteamVR</translation>
    </message>
    <message>
        <source>Restart PC</source>
        <translation>Restart PC</translation>
    </message>
    <message>
        <source>Checking update</source>
        <translation>Checking update</translation>
    </message>
    <message>
        <source>Update software</source>
        <translation>Update software</translation>
    </message>
    <message>
        <source>Already latest</source>
        <translation>Already latest</translation>
    </message>
    <message>
        <source>Special version, go to website.</source>
        <translation>Special version, go to website.</translation>
    </message>
    <message>
        <source>Unknown param error.</source>
        <translation>Unknown param error.</translation>
    </message>
    <message>
        <source>Network error.</source>
        <translation>Network error.</translation>
    </message>
    <message>
        <source>Updating... %1%</source>
        <translation>Updating... %1%</translation>
    </message>
    <message>
        <source>Restart now</source>
        <translation>Restart now</translation>
    </message>
    <message>
        <source>File download error</source>
        <translation>File download error</translation>
    </message>
    <message>
        <source>Direct mode setting could not be saved</source>
        <translation>Direct mode setting could not be saved</translation>
    </message>
    <message>
        <source>The installer could not be started. Please open it manually.</source>
        <translation>The installer could not be started. Please open it manually.</translation>
    </message>
</context>
</TS>
