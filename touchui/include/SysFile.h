#pragma once

#include <QFile>

// One sysfs attribute that takes a number.
class SysFile : public QFile {
public:
    SysFile();
    explicit SysFile(const QString& name);
    void write(uint value);
};
