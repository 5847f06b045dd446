// The run's private directory (mode 0700, made with mkdtemp): the
// configuration file, the echo file and the report live in it, and it goes
// with everything in it when the run ends.
#ifndef NOLU_TOOLS_NOLU_SIM_RUNDIR_H
#define NOLU_TOOLS_NOLU_SIM_RUNDIR_H

#include <string>

namespace nolu_sim {

class RunDir {
 public:
  RunDir() = default;
  RunDir(const RunDir &) = delete;
  RunDir &operator=(const RunDir &) = delete;
  ~RunDir() { remove(); }

  // Makes the directory under $TMPDIR (or /tmp); its path is absolute.
  bool create(std::string *error);
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Writes a new file in it, readable by its owner only.
  bool write(const std::string &name, const std::string &text,
             std::string *error) const;
  // Removes the directory and all in it; false (and *error) when something
  // stays.
  bool remove(std::string *error = nullptr);

 private:
  std::string path_;
};

}  // namespace nolu_sim

#endif
