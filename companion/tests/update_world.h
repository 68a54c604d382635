// The world of the update tests: a simulated machine with the companion placed in C:\App,
// and the update server on 127.0.0.1 that the machine's assistant.ini names.
#pragma once

#include <QByteArray>
#include <QString>

#include "test_machine.h"
#include "update_server/update_server.h"

class UpdateWorld {
public:
    UpdateWorld() {
        machine.use();
        machine.placeApplication("C:\\App");
        listening = server.listen();
        setServerIp(server.baseUrl());
    }

    // assistant.ini with these lines under [General].
    void setAssistantIni(const QByteArray& lines) { machine.write("C:\\App\\assistant.ini", "[General]\n" + lines); }
    void setServerIp(const QString& address) { setAssistantIni("serverIp=" + address.toUtf8() + "\n"); }

    TestMachine machine;
    update_server::UpdateServer server;  // goes before the machine
    bool listening = false;
};
