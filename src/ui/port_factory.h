#pragma once

#include "serial_control.h"

#include <functional>
#include <memory>
#include <type_traits>

namespace plclink {

// Makes an operator window's serial port control: the real one on the platform's devices, or on
// the devices given, unless the window is given another way to make it (a test's scripted port).
class PortFactory {
public:
    // The real control.
    PortFactory(PortDevices devices = PortDevices::platform())
        : m_make([devices = std::move(devices)]() -> std::unique_ptr<SerialLine> {
            return std::make_unique<SerialControl>(devices);
        }) {}

    template <typename Make>
    requires std::is_invocable_r_v<std::unique_ptr<SerialLine>, Make> PortFactory(Make make)
        : m_make(std::move(make)) {}

    std::unique_ptr<SerialLine> operator()() const { return m_make(); }

private:
    std::function<std::unique_ptr<SerialLine>()> m_make;
};

} // namespace plclink
