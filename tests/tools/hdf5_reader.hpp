// Reading back what wavecore-acquire wrote, with the HDF5 library alone.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

class Hdf5Reader {
  public:
    explicit Hdf5Reader(const std::string& path);
    ~Hdf5Reader();
    Hdf5Reader(const Hdf5Reader&) = delete;
    Hdf5Reader& operator=(const Hdf5Reader&) = delete;

    bool ok() const { return file_ >= 0; }
    bool exists(const std::string& object) const;
    // Datasets or groups directly in a group, in name order.
    std::vector<std::string> members(const std::string& group) const;
    // The extent of a dataset: {rows} or {rows, columns}.
    std::vector<uint64_t> shape(const std::string& dataset) const;
    // Every value of a dataset of unsigned integers, row after row.
    std::vector<uint64_t> values(const std::string& dataset) const;
    uint64_t integer(const std::string& object, const std::string& attribute) const;
    double real(const std::string& object, const std::string& attribute) const;
    std::string text(const std::string& object, const std::string& attribute) const;

  private:
    hid_t file_ = -1;
};
