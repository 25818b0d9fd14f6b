// The record of one RMC resource class, kept by the central singleton by class id and by name.
// Only what the common model object reads of it so far.
// Threads: written once while the class information is read, then read by any thread.
#pragma once

#include <cstdint>
#include <string>

class ClassInfo {
 public:
  ClassInfo(uint16_t id, std::string name) : its_Id(id), its_Name(std::move(name)) {}
  uint16_t getClassId() const { return its_Id; }
  const char* getName() const { return its_Name.c_str(); }
  bool isControllable() const { return its_Controllable; }
  void setControllable(bool controllable) { its_Controllable = controllable; }

 private:
  uint16_t its_Id;
  std::string its_Name;
  bool its_Controllable = false;
};
