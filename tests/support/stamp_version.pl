#!/usr/bin/perl
# stamp_version.pl IN OUT VERSION: a copy of the program file IN whose
# version marker reports VERSION, as a build of that version would; for the
# tests that need builds of several versions from one test build.
use strict;
use warnings;

my ($in, $out, $ver) = @ARGV;
die "usage: stamp_version.pl IN OUT VERSION\n" unless defined $ver && $ver =~ /^[0-9]{1,20}$/;
open(my $f, '<:raw', $in) or die "$in: $!\n";
my $data = do { local $/; <$f> };
close $f;

# The marker is the magic text followed by a non-empty field of 20 bytes;
# the magic text alone (followed by its zero) is the reader's, not a marker.
my $magic = 'VORLEK-VERSION-MARK:';
my @at;
while ($data =~ /\Q$magic\E(?=[^\0])/g) { push @at, pos($data); }
die "$in: expected one version marker, found " . scalar(@at) . "\n" unless @at == 1;
substr($data, $at[0], 20) = pack('a20', $ver);

open(my $o, '>:raw', $out) or die "$out: $!\n";
print $o $data or die "$out: $!\n";
close $o or die "$out: $!\n";
