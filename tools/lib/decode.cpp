#include "decode.h"

#include <algorithm>
#include <functional>

#include "protocols/fit.h"
#include "protocols/frame_match.h"

namespace nolu_tool {
namespace {

// Tries every distortion from none to the most allowed.
template <typename Match>
bool with_distortion(const uint32_t *d, size_t n, Match match,
                     uint32_t *distortion) {
  for (int64_t delta = 0; delta <= kMaxDistortionUs;
       delta += kDistortionStepUs) {
    Events ev{d, n, delta};
    if (match(ev)) {
      *distortion = static_cast<uint32_t>(delta);
      return true;
    }
  }
  return false;
}

bool same(const Candidate &a, const Candidate &b) {
  return a.id == b.id && a.value == b.value && a.toggle == b.toggle;
}

// Of chosen messages of different decoders that overlap, only the one
// whose first frame fits best (fit[i], the misfit of all[i]) stays chosen.
void choose_among_overlaps(const std::vector<double> &fit,
                           std::vector<Decoded> *all) {
  for (size_t i = 0; i < all->size(); ++i) {
    Decoded &a = (*all)[i];
    for (size_t j = i + 1; j < all->size() && a.linux_choice; ++j) {
      Decoded &b = (*all)[j];
      if (!b.linux_choice || a.code.protocol->family == b.code.protocol->family)
        continue;
      bool overlap = a.begin < b.end && b.begin < a.end;
      if (!overlap) continue;
      if (fit[j] < fit[i])
        a.linux_choice = false;
      else
        b.linux_choice = false;
    }
  }
}

}  // namespace

std::vector<Decoded> decode_all(const Code &code, bool starts_with_space) {
  const uint32_t *d = code.durations_us.data();
  size_t n = code.durations_us.size();
  if (starts_with_space && n > 0) {
    ++d;
    --n;
  }
  std::vector<Decoded> out;
  // The misfit of each entry of `out`: that of its frame's chosen reading.
  std::vector<double> fits;
  // The frame last encoded for a misfit, and what its encoder sends.
  Candidate encoded{};
  bool have_encoded = false;
  std::vector<uint32_t> sent;
  const std::vector<Protocol> &rows = protocol_table();
  for (auto row = rows.begin(); row != rows.end(); ++row) {
    // Each decoder once, in the order of the first protocol it reads.
    if (std::any_of(rows.begin(), row, [&](const Protocol &earlier) {
          return earlier.decoder == row->decoder;
        }))
      continue;
    const FrameDecoder &decoder = *row->decoder;
    for (size_t pos = 0; pos < n; pos += 2) {
      if (decoder.silence_before_us && pos > 0 &&
          uint64_t{d[pos - 1]} + kMaxDistortionUs <=
              static_cast<uint64_t>(decoder.silence_before_us))
        continue;
      // Only the distortions that leave the first mark within what the
      // decoder's frames start with.
      const int64_t mark = d[pos];
      if (mark < decoder.first_mark_low_us ||
          mark > decoder.first_mark_high_us + int64_t{kMaxDistortionUs})
        continue;
      int64_t from = 0;
      if (mark > decoder.first_mark_high_us)
        from = (mark - decoder.first_mark_high_us + kDistortionStepUs - 1) /
               kDistortionStepUs * kDistortionStepUs;
      const int64_t to = std::min<int64_t>(kMaxDistortionUs,
                                           mark - decoder.first_mark_low_us);
      // Of the distortions that make the frame match, the one that leaves
      // it nearest to what its encoder sends.
      FrameMatch frame;
      uint32_t distortion = 0;
      double best = -1;
      for (int64_t delta = from; delta <= to; delta += kDistortionStepUs) {
        FrameMatch m;
        const Events ev{d, n, delta};
        if (!decoder.frame(ev, pos, &m)) continue;
        const Candidate &c = m.chosen();
        if (!have_encoded || !same(c, encoded)) {
          sent =
              encode(Scancode{&protocol(c.id), c.value, c.toggle}).durations_us;
          encoded = c;
          have_encoded = true;
        }
        double fit = misfit(ev, pos, m.end, sent);
        if (best < 0 || fit < best) {
          best = fit;
          frame = m;
          distortion = static_cast<uint32_t>(delta);
        }
      }
      if (best < 0) continue;
      const Candidate &chosen = frame.chosen();
      size_t end = frame.end;
      unsigned repeats = 0;
      for (;;) {
        size_t next = end + 1;
        if (next >= n) break;
        size_t repeat_end = 0;
        uint32_t unused;
        bool found = with_distortion(
            d, n,
            [&](const Events &ev) {
              if (decoder.repeat &&
                  decoder.repeat(ev, next, chosen, &repeat_end))
                return true;
              FrameMatch again;
              if (!decoder.frame(ev, next, &again) ||
                  !same(again.chosen(), chosen))
                return false;
              repeat_end = again.end;
              return true;
            },
            &unused);
        if (!found) break;
        ++repeats;
        end = repeat_end;
      }
      for (unsigned k = 0; k < frame.count; ++k) {
        const Candidate &c = frame.candidates[k];
        Decoded decoded;
        decoded.code.protocol = &protocol(c.id);
        decoded.code.value = c.value;
        decoded.code.toggle = c.toggle;
        decoded.linux_choice = c.linux_choice;
        decoded.begin = pos + (starts_with_space ? 1 : 0);
        decoded.frame_end = frame.end + (starts_with_space ? 1 : 0);
        decoded.end = end + (starts_with_space ? 1 : 0);
        decoded.repeats = repeats;
        decoded.distortion_us = distortion;
        out.push_back(decoded);
        fits.push_back(best);
      }
      pos = end - end % 2;  // the loop steps on to the next mark
    }
  }
  choose_among_overlaps(fits, &out);
  // Every protocol pointer points into the one table, so their order is
  // the table's.
  std::stable_sort(
      out.begin(), out.end(), [](const Decoded &a, const Decoded &b) {
        if (a.begin != b.begin) return a.begin < b.begin;
        return std::less<const Protocol *>()(a.code.protocol, b.code.protocol);
      });
  return out;
}

std::vector<Decoded> decode_messages(const Code &code, bool starts_with_space) {
  std::vector<Decoded> out;
  for (const Decoded &d : decode_all(code, starts_with_space))
    if (d.linux_choice) out.push_back(d);
  return out;
}

bool decode(const Code &code, Decoded *out, bool starts_with_space) {
  std::vector<Decoded> messages = decode_messages(code, starts_with_space);
  if (messages.empty()) return false;
  *out = messages.front();
  return true;
}

std::string format_decoded(const Decoded &decoded) {
  std::string out = format_scancode(decoded.code);
  if (decoded.code.protocol->has_toggle)
    out += decoded.code.toggle ? " toggle 1" : " toggle 0";
  if (decoded.repeats) out += " repeat " + std::to_string(decoded.repeats);
  return out;
}

}  // namespace nolu_tool
