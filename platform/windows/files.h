// The files the program opens on linea.exe, read-only (files.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/vpc/dos_devices.h"

namespace win {

class disk : public vpc::disk {
  public:
    std::unique_ptr<vpc::open_file> open(const std::string& path) override;
};

} // namespace win
