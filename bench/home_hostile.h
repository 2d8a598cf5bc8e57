#pragma once
// home_bench's figures against an outsider and a hostile member.
namespace vorlek::home {
// A member's welcome delay while an outsider holds 1000 idle connections.
void idleOutsiderDelay();
// Peak memory and CPU of the server per accepted hostile picture.
void hostilePictureCost();
// A member's say -> chat p99 while another posts pictures, against idle.
void picturePosterLatency();
}  // namespace vorlek::home
