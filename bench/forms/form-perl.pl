#!/usr/bin/perl
# A large urlencoded form: every field read, the sizes printed.
use strict;
use warnings;
use CGI;
$CGI::POST_MAX = 1 << 20;
my $q = CGI->new;
my $fields = 0;
for my $name ($q->param) { $fields += () = $q->multi_param($name); }
print $q->header(-type => 'text/plain', -charset => ''), "fields $fields\nnotes ", length($q->param('notes')), "\n";
