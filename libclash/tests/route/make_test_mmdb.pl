#!/usr/bin/perl
# Writes a tiny country database for tests.
# Usage: make_test_mmdb.pl OUT NETWORK=LAYOUT:CODE...
#   LAYOUT "top" stores {country_code => CODE} (the CC0 database's layout),
#   "maxmind" stores {country => {iso_code => CODE}}.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my $out = shift @ARGV or die "usage: $0 OUT NETWORK=LAYOUT:CODE...\n";
my %types = (country_code => 'utf8_string', country => 'map', iso_code => 'utf8_string');
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => 24,
    database_type         => 'Tavro-Test-Country',
    languages             => ['en'],
    description           => { en => 'test database' },
    map_key_type_callback => sub { $types{ $_[0] } },
);
for my $arg (@ARGV) {
    my ($network, $layout, $code) = $arg =~ /^([^=]+)=(top|maxmind):(\w+)$/ or die "bad entry $arg\n";
    my $record = $layout eq 'top' ? { country_code => $code } : { country => { iso_code => $code } };
    $tree->insert_network($network, $record);
}
open my $fh, '>:raw', $out or die "cannot write $out: $!\n";
$tree->write_tree($fh);
close $fh or die "cannot write $out: $!\n";
