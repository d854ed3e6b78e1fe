/*
 * Opens one HDF5 file read-only and hands link names, dataset shapes, numbers and attributes back
 * as plain C++ values. The constructor takes the file handle, the other methods read through it,
 * and the destructor closes it. A failed open shows only in ok(), while failed reads throw
 * std::runtime_error through check, so a caller tests ok() first.
 */
#include "hdf5_reader.hpp"

#include <stdexcept>

namespace {

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("HDF5 read-back: " + what);
}

}  // namespace

Hdf5Reader::Hdf5Reader(const std::string& path) {
    // Turns off HDF5's automatic printing of its error stack, leaving failures to show through
    // return codes.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    file_ = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
}

Hdf5Reader::~Hdf5Reader() {
    if (file_ >= 0) H5Fclose(file_);
}

bool Hdf5Reader::exists(const std::string& object) const {
    return H5Lexists(file_, object.c_str(), H5P_DEFAULT) > 0;
}

std::vector<std::string> Hdf5Reader::members(const std::string& group) const {
    std::vector<std::string> names;
    const hid_t g = H5Gopen2(file_, group.c_str(), H5P_DEFAULT);
    check(g >= 0, "no group " + group);
    H5G_info_t info{};
    H5Gget_info(g, &info);
    for (hsize_t i = 0; i < info.nlinks; ++i) {
        char name[256] = "";
        // Index i counts in increasing name order, so ch08 comes before ch10 and callers can pair
        // positions with channels.
        if (H5Lget_name_by_idx(g, ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof name,
                               H5P_DEFAULT) >= 0)
            names.push_back(name);
    }
    H5Gclose(g);
    return names;
}

std::vector<uint64_t> Hdf5Reader::shape(const std::string& dataset) const {
    const hid_t d = H5Dopen2(file_, dataset.c_str(), H5P_DEFAULT);
    check(d >= 0, "no dataset " + dataset);
    const hid_t space = H5Dget_space(d);
    hsize_t dims[2] = {0, 0};
    const int rank = H5Sget_simple_extent_dims(space, dims, nullptr);
    // Both handles are closed before the check, because its throw would otherwise leak them.
    H5Sclose(space);
    H5Dclose(d);
    check(rank == 1 || rank == 2, "rank of " + dataset);
    return std::vector<uint64_t>(dims, dims + rank);
}

std::vector<uint64_t> Hdf5Reader::values(const std::string& dataset) const {
    uint64_t count = 1;
    // A shape of {7, 96} gives 672 values, with row 2, column 5 at 2 * 96 + 5 = 197. A missing
    // dataset already throws in shape.
    for (uint64_t extent : shape(dataset)) count *= extent;
    std::vector<uint64_t> data(count);
    const hid_t d = H5Dopen2(file_, dataset.c_str(), H5P_DEFAULT);
    // An empty dataset skips the read, since an empty vector may have no buffer to pass.
    const herr_t read =
        count == 0 ? 0 : H5Dread(d, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data());
    H5Dclose(d);
    check(read >= 0, "reading " + dataset);
    return data;
}

namespace {

// A numeric attribute converted by HDF5 to the type asked for.
template <typename T>
T numericAttribute(hid_t file, const std::string& object, const std::string& name, hid_t type) {
    T value{};
    const hid_t a = H5Aopen_by_name(file, object.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
    check(a >= 0, "no attribute " + object + " " + name);
    const herr_t read = H5Aread(a, type, &value);
    H5Aclose(a);
    check(read >= 0, "reading attribute " + name);
    return value;
}

}  // namespace

uint64_t Hdf5Reader::integer(const std::string& object, const std::string& name) const {
    // The value is read as signed, so a stored -1 comes back as 2^64 - 1.
    return static_cast<uint64_t>(numericAttribute<int64_t>(file_, object, name, H5T_NATIVE_INT64));
}

double Hdf5Reader::real(const std::string& object, const std::string& name) const {
    return numericAttribute<double>(file_, object, name, H5T_NATIVE_DOUBLE);
}

std::string Hdf5Reader::text(const std::string& object, const std::string& name) const {
    const hid_t a = H5Aopen_by_name(file_, object.c_str(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT);
    check(a >= 0, "no attribute " + object + " " + name);
    const hid_t type = H5Aget_type(a);
    char* value = nullptr;
    // HDF5 allocates the string and stores its address in value, which requires a variable-length
    // string attribute. The copy in result must be made before the reclaim frees that memory.
    const herr_t read = H5Aread(a, type, &value);
    std::string result = read >= 0 && value != nullptr ? value : "";
    if (read >= 0) {
        const hid_t space = H5Aget_space(a);
        H5Dvlen_reclaim(type, space, H5P_DEFAULT, &value);
        H5Sclose(space);
    }
    H5Tclose(type);
    H5Aclose(a);
    check(read >= 0, "reading attribute " + name);
    return result;
}
